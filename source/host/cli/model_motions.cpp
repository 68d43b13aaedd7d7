/*
 * Turns the motions of model files and motion files into views that sit beside the host model, and
 * puts one named motion on the host timeline. An import loads a library model and passes it to
 * show_motions, which samples its motions onto the host bones and appends the results to
 * m_motions. The library model then stays in m_last, because add_motion_files needs its skeleton
 * and so has to follow a model import. m_timeline_done is set by whichever step first places the
 * named motion. finish_timeline belongs at the end, since it searches the list that the earlier
 * steps filled.
 */
#include "model_motions.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unordered_map>

#include "ascii_case.h"
#include "ms3d_motion_import.h"
#include "object_import.h"
#include "xr_bone.h"
#include "xr_convert.h"
#include "xr_object.h"
#include "xr_ogf.h"
#include "xr_skl_motion.h"

namespace fs = std::filesystem;

namespace brakka::host {

namespace {

std::string lower_extension(const std::string& file)
{
    // Searching for separators together with the dot keeps a dot in a folder name from counting:
    // "models.old/crate" stops at the slash and gives an empty string, while "a/Crate.OBJECT"
    // gives ".object".
    const size_t dot = file.find_last_of("./\\");
    return dot == std::string::npos || file[dot] != '.' ? std::string() : ascii_lower(file.substr(dot));
}

// The bone part a motion plays on: its partition's name, or for a motion bound to one bone that
// bone's name; empty for the whole body.
std::string bone_part_of(const xr_object& model, const xr_skl_motion& motion)
{
    const s16 index = motion.bone_or_part();
    if (index < 0)
        return "";
    // The same index counts bones for an fx motion and partitions for the others, so the flag has
    // to be tested before the index is used. An index past the end of its list gives the empty
    // string, which reads as the whole body.
    if (motion.flags() & xr_skl_motion::flag_fx)
        return size_t(index) < model.bones().size() ? model.bones()[size_t(index)]->name() : "";
    return size_t(index) < model.partitions().size() ? model.partitions()[size_t(index)]->name() : "";
}

motion_view view_of(const model& m, const xr_skl_motion& motion, const xr_object& source, const ms3d_motion_keys& keys)
{
    // The sampled keys name their bones by address, while a view stores positions in m.bones. Each
    // key's bone must be an element of this model's vector, because at() throws for an address
    // that is not in the map.
    std::unordered_map<const void*, size_t> bone_index;
    for (size_t i = 0; i != m.bones.size(); ++i)
        bone_index.emplace(&m.bones[i], i);
    motion_view view;
    view.name = motion.name();
    view.frames = int(keys.frames);
    view.bone_part = bone_part_of(source, motion);
    for (const ms3d_bone_keys& bone : keys.bones) {
        motion_bone_keys out;
        out.bone = bone_index.at(bone.bone);
        for (const ms3d_motion_key& k : bone.positions)
            out.position_keys.push_back({float(k.frame), {k.value[0], k.value[1], k.value[2]}});
        for (const ms3d_motion_key& k : bone.rotations)
            out.rotation_keys.push_back({float(k.frame), {k.value[0], k.value[1], k.value[2]}});
        view.bones.push_back(std::move(out));
    }
    return view;
}

// Why a file cannot be read at all, in the words the importer uses; empty when it holds bytes.
std::string unreadable_reason(const std::string& file)
{
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // The permission test comes first so that a file that exists behind a closed folder is not
    // reported as missing.
    if (ec || !fs::exists(status))
        return ec == std::errc::permission_denied ? "cannot be read (permission denied)" : "no such file";
    if (fs::is_directory(status))
        return "is a folder";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return errno == EACCES ? "cannot be read (permission denied)" : "cannot be opened";
    // A file that opens may still hold nothing; peek looks for a first byte without consuming it.
    return in.peek() == std::ifstream::traits_type::eof() ? "is empty (0 bytes)" : "";
}

void warn(const std::string& message)
{
    std::cerr << "brakka: " << message << std::endl;
}

}  // namespace

model_motions::model_motions(std::string timeline, bool show) : m_timeline(std::move(timeline)), m_show(show) {}

model_motions::~model_motions() = default;

bool model_motions::reads_in_full(const std::string& file)
{
    return lower_extension(file) == ".object";
}

// Works through the source's motions from index first to the end, so a caller can skip those
// already shown. A motion that cannot be sampled either ends the run with a reason or costs a
// warning and is passed over, depending on fail_on_missing_bone. Views added before a failure stay
// in m_motions.
void model_motions::show_motions(model& m, const xr_object& source, size_t first, bool fail_on_missing_bone,
                                 std::string& reason, bool& failed)
{
    failed = false;
    for (size_t i = first; i < source.motions().size(); ++i) {
        const xr_skl_motion& motion = *source.motions()[i];
        ms3d_motion_keys keys;
        std::string why;
        if (ms3d_sample_motion(to_handle(&m), motion, keys, why) < 0) {
            const std::string message =
                "motion \"" + motion.name() + "\" is not shown: " + (why.empty() ? "see the line above" : why);
            if (fail_on_missing_bone) {
                reason = message;
                failed = true;
                return;
            }
            warn(message);
            continue;
        }
        m_motions.push_back(view_of(m, motion, source, keys));
        // The first sampled motion of that name wins: once the flag is set, later ones with the
        // same name are listed but add no keys to the timeline.
        if (!m_timeline_done && !m_timeline.empty() && motion.name() == m_timeline) {
            ms3d_add_motion_keys(to_handle(&m), keys);
            m_timeline_done = true;
        }
    }
}

// Checks that the file can be read, loads it, converts it into m, and then samples its motions.
// The motions come after the conversion because their keys need the host bones it creates.
bool model_motions::import_object(model& m, const std::string& file, std::string& reason)
{
    reason = unreadable_reason(file);
    if (!reason.empty())
        return false;
    std::unique_ptr<xr_object> object = load_model_file(file, reason);
    if (!object) {
        // The library's own lines have said why.
        reason.clear();
        return false;
    }
    if (!import_object_in_full(m, *object, reason))
        return false;
    if (m_show) {
        // With fail_on_missing_bone false, show_motions only warns, so neither failed nor reason
        // needs a look afterwards.
        bool failed;
        show_motions(m, *object, 0, false, reason, failed);
    }
    // Kept even when motions are not shown, so that later motion files have a skeleton to go onto.
    m_last = std::move(object);
    return true;
}

void model_motions::add_game_model_motions(model& m, const std::string& file)
{
    if (!m_show || lower_extension(file) != ".ogf")
        return;
    // The importer has read the geometry; decoding it again doubled what an import touched.
    std::unique_ptr<xr_ogf> ogf = load_ogf(file.c_str(), ogf_parts::skeleton);
    if (!ogf) {
        warn(file + ": its motions are not shown: the library cannot read the file");
        return;
    }
    std::string reason;
    bool failed;
    show_motions(m, *ogf, 0, false, reason, failed);
    m_last = std::move(ogf);
}

bool model_motions::add_motion_files(model& m, const std::vector<std::string>& files, std::string& reason)
{
    if (files.empty())
        return true;
    if (!m_last) {
        reason = "--motions: the motions go onto the skeleton of a model file (.ogf or .object) among the files, and "
                 "there is none";
        return false;
    }
    for (const std::string& file : files) {
        // The count before loading marks where this file's motions begin. If the model held 3 and
        // the file appends 2, show_motions starts at index 3 and handles 3 and 4.
        const size_t first = m_last->motions().size();
        if (!add_motion_file(*m_last, file, reason))
            return false;
        bool failed;
        // Here a motion that does not fit the skeleton is an error, unlike the motions embedded in
        // a model, which are only warned about.
        show_motions(m, *m_last, first, true, reason, failed);
        if (failed) {
            reason = file + ": " + reason;
            return false;
        }
    }
    return true;
}

bool model_motions::finish_timeline(model& m, std::string& reason)
{
    if (m_timeline.empty() || m_timeline_done)
        return true;
    // A motion the starting document showed: its keys are already in the host's form.
    for (const motion_view& view : m_motions) {
        if (view.name != m_timeline)
            continue;
        // The timeline takes the length of the motion and starts at its first frame; the keys then
        // go to the bones by the index stored in the view.
        m.total_frames = view.frames;
        m.current_frame = 0;
        for (const motion_bone_keys& keys : view.bones) {
            bone& b = m.bones[keys.bone];
            for (const motion_key& k : keys.position_keys)
                b.position_keys.push_back({k.frame, {k.value[0], k.value[1], k.value[2]}});
            for (const motion_key& k : keys.rotation_keys)
                b.rotation_keys.push_back({k.frame, {k.value[0], k.value[1], k.value[2]}});
        }
        m_timeline_done = true;
        return true;
    }
    reason = "--motion " + m_timeline + ": no motion of that name; the motions are:";
    if (m_motions.empty())
        reason = "--motion " + m_timeline + ": the files hold no motions";
    for (const motion_view& mo : m_motions)
        reason += " " + mo.name;
    return false;
}

}  // namespace brakka::host
