/*
 * Turns game models, detail models and editable objects into one editable object, and writes that
 * object or parts of it in a chosen format. File kinds are told by extension alone, and the
 * loaders then check the content. A model comes from load_model_file, add_motion_file merges
 * further motions into it, and save_model_file writes the result; for a single motion,
 * pick_skl_motion supplies the one to write. Steps that can fail return false or null and put a
 * message in reason, which is left alone on success.
 */
#include "xr_convert.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "xr_ascii.h"
#include "xr_dm.h"
#include "xr_file_system.h"
#include "xr_log.h"
#include "xr_ogf.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"
#include "xr_skl_motion.h"

namespace brakka {

namespace {

// The extension of a path's last element, with its dot, lower-cased; empty when it has none.
std::string lower_extension(const std::string& path)
{
    // A dot counts only after the last separator, so "a.b/c" has no extension: its dot is at 1 and
    // the last element starts at 4. A name that is nothing but ".ogf" does count as having one.
    size_t start = path.find_last_of("/\\:");
    start = start == std::string::npos ? 0 : start + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start)
        return "";
    return ascii_lower(std::string_view(path).substr(dot));
}

struct format_name {
    xr_convert_format format;
    const char* name;
    const char* extension;
};

// The three lookups below all read this table, so a new format needs a row here as well as a case
// in save_model_file.
constexpr format_name format_names[] = {
    {xr_convert_format::object, "object", ".object"},
    {xr_convert_format::bones, "bones", ".bones"},
    {xr_convert_format::skls, "skls", ".skls"},
    {xr_convert_format::skl, "skl", ".skl"},
};

std::string motion_names(const xr_object& model)
{
    std::string names;
    for (const auto& motion : model.motions())
        names += (names.empty() ? "" : ", ") + motion->name();
    return names;
}

// Runs a step that builds from file data inside a load scope, so that a failed check fails
// the conversion instead of the process.
template <typename F> bool guarded(F&& step)
{
    // Reaching the return is what counts as success; the step itself has no result to give.
    return xr_guarded_load([&] {
        step();
        return true;
    });
}

}  // namespace

// The whole extension must match, so "walk.SKLS" gives skls and is not taken for skl. A path with
// any other extension gives no value.
std::optional<xr_convert_format> convert_format_of_path(const std::string& path)
{
    const std::string extension = lower_extension(path);
    for (const format_name& f : format_names)
        if (extension == f.extension)
            return f.format;
    return std::nullopt;
}

// The comparison is exact, so "OBJECT" is not found, whereas extensions in paths match in either
// case.
std::optional<xr_convert_format> convert_format_of_name(const std::string& name)
{
    for (const format_name& f : format_names)
        if (name == f.name)
            return f.format;
    return std::nullopt;
}

// The text is a literal from the table, so the caller may keep the pointer and must not free it.
const char* convert_format_extension(xr_convert_format format)
{
    for (const format_name& f : format_names)
        if (f.format == format)
            return f.extension;
    return "";
}

// Looks at the name only and opens nothing. The list must stay in step with the one
// load_model_file accepts.
bool is_model_file(const std::string& path)
{
    const std::string extension = lower_extension(path);
    return extension == ".ogf" || extension == ".dm" || extension == ".object";
}

bool is_motion_file(const std::string& path)
{
    const std::string extension = lower_extension(path);
    return extension == ".omf" || extension == ".skls" || extension == ".skl";
}

// The caller owns the returned model. Null means failure, and anything built up to that point is
// released on the way out.
std::unique_ptr<xr_object> load_model_file(const std::string& path, std::string& reason)
{
    const std::string extension = lower_extension(path);
    if (extension != ".ogf" && extension != ".dm" && extension != ".object") {
        reason = path + ": not a model file this conversion reads (.ogf, .dm or .object)";
        return nullptr;
    }
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path.c_str());
    if (!r) {
        reason = path + ": cannot open the file";
        return nullptr;
    }
    std::unique_ptr<xr_object> model;
    // An .object is editable already, so it is returned here and skips the to_editable step that
    // the two game formats go through.
    if (extension == ".object") {
        auto object = std::make_unique<xr_object>();
        if (!object->load_object_file(*r)) {
            reason = path + ": not an editable object, or a broken one (the lines above say why)";
            return nullptr;
        }
        return object;
    }
    if (extension == ".dm") {
        auto dm = std::make_unique<xr_dm>();
        if (!dm->load_file(*r)) {
            reason = path + ": not a detail model, or a broken one (the lines above say why)";
            return nullptr;
        }
        model = std::move(dm);
    } else {
        std::unique_ptr<xr_ogf> ogf = load_ogf(*r, path.c_str());
        if (!ogf) {
            reason = path + ": not a game model this program reads, or a broken one (the lines above say why)";
            return nullptr;
        }
        model = std::move(ogf);
    }
    // A file can load well and still hold geometry that fails a check while the mesh is built,
    // hence a guard of its own around this step.
    if (!guarded([&] { model->to_editable(); })) {
        reason = path + ": its geometry does not make an editable mesh (the lines above say why)";
        return nullptr;
    }
    return model;
}

// Every refusal comes before the first change to the model, so a false return leaves it as it was.
// Keep new checks above the partition copy.
bool add_motion_file(xr_object& model, const std::string& path, std::string& reason)
{
    const std::string extension = lower_extension(path);
    if (extension != ".omf" && extension != ".skls" && extension != ".skl") {
        reason = path + ": not a motion file this conversion reads (.omf, .skls or .skl)";
        return false;
    }
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path.c_str());
    if (!r) {
        reason = path + ": cannot open the file";
        return false;
    }

    // The file is read into a model of its own, so that a refused file changes nothing.
    xr_ogf_v4 omf;
    xr_object list;
    // The rest of the function works through source, whichever loader filled it; comparing it with
    // omf later tells whether bone numbers need translating.
    xr_object* source = &list;
    if (extension == ".omf") {
        if (!omf.load_omf(*r)) {
            reason = path + ": not a motion file of a game model, or a broken one (the lines above say why)";
            return false;
        }
        source = &omf;
    } else if (extension == ".skls") {
        if (!list.load_motions_file(*r)) {
            reason = path + ": not a motion list, or a broken one (the lines above say why)";
            return false;
        }
    } else {
        auto motion = std::make_unique<xr_skl_motion>();
        if (!motion->load_skl(*r)) {
            reason = path + ": not a motion, or a broken one (the lines above say why)";
            return false;
        }
        list.motions().push_back(std::move(motion));
    }

    // Maps each bone name to its place in the model. If a name occurs twice, emplace keeps the
    // first place.
    std::unordered_map<std::string, size_t> bone_index;
    for (size_t i = 0; i != model.bones().size(); ++i)
        bone_index.emplace(model.bones()[i]->name(), i);
    // One unknown bone refuses the whole file, not just the motion that names it. A motion without
    // tracks passes.
    for (const auto& motion : source->motions()) {
        for (const auto& bone_motion : motion->bone_motions()) {
            if (bone_index.count(bone_motion->name()) == 0) {
                reason = path + ": motion \"" + motion->name() + "\" animates bone \"" + bone_motion->name() +
                         "\", which the model does not have";
                return false;
            }
        }
    }
    // A motion of a game model bound to one bone names it by its place in the file's bone list;
    // the model's list may hold its bones in another order.
    std::vector<s16> bound_bones;
    for (const auto& motion : source->motions()) {
        s16 bone = motion->bone_or_part();
        // The number is translated by way of the bone's name: if the file's bone 2 is "head" and
        // the model holds "head" at 5, the motion gets 5. The range test must come first, as the
        // number is read from the file and indexes its bone list. Other motions keep their number
        // unchanged.
        if (source == &omf && (motion->flags() & xr_skl_motion::flag_fx) != 0) {
            if (bone < 0 || size_t(bone) >= omf.bones().size() ||
                bone_index.count(omf.bones()[size_t(bone)]->name()) == 0) {
                reason = path + ": motion \"" + motion->name() + "\" is bound to a bone the model does not have";
                return false;
            }
            bone = s16(bone_index[omf.bones()[size_t(bone)]->name()]);
        }
        // One entry is pushed for every motion, so index i here matches motion i in the loop that
        // applies them.
        bound_bones.push_back(bone);
    }

    // A model that already has partitions keeps its own. Copies are made because omf and what it
    // owns go away on return.
    if (source == &omf && model.partitions().empty()) {
        for (const auto& partition : omf.partitions()) {
            auto copy = std::make_unique<xr_partition>(partition->id(), partition->name());
            copy->bones() = partition->bones();
            model.partitions().push_back(std::move(copy));
        }
    }
    for (size_t i = 0; i != source->motions().size(); ++i) {
        std::unique_ptr<xr_skl_motion>& motion = source->motions()[i];
        motion->bone_or_part() = bound_bones[i];
        // One name, one motion: a file brought again replaces what it brought before.
        auto same = std::find_if(model.motions().begin(), model.motions().end(),
                                 [&](const auto& m) { return m->name() == motion->name(); });
        // A replacement takes the old motion's place in the list, so the order holds. Since
        // earlier motions of this same file are searched as well, the last of two with one name
        // wins.
        if (same != model.motions().end())
            *same = std::move(motion);
        else
            model.motions().push_back(std::move(motion));
    }
    // Every pointer in this list was moved from and is now null, so the entries are dropped.
    source->motions().clear();
    return true;
}

// Goes by the object's class, which to_editable does not change, so a converted game model still
// counts as one. An object loaded from .object does not.
bool is_game_model(const xr_object& model)
{
    return dynamic_cast<const xr_ogf*>(&model) != nullptr || dynamic_cast<const xr_dm*>(&model) != nullptr;
}

// Each range is mirrored about zero: -10 to 30 becomes -30 to 10, which keeps the minimum below
// the maximum. A second call restores the first state, so call it once per model.
void turn_joint_limits(xr_object& model)
{
    for (const auto& bone : model.bones()) {
        for (xr_joint_limit& axis : bone->ik_data().limits) {
            // Saved because the next line overwrites it before the new maximum is worked out.
            const f32 stored_min = axis.limit.x;
            axis.limit.x = -axis.limit.y;
            axis.limit.y = -stored_min;
        }
    }
}

// The model keeps ownership of the result, so the pointer must not outlive it or a later
// add_motion_file that replaces that motion.
const xr_skl_motion* pick_skl_motion(const xr_object& model, const std::string& name, std::string& reason)
{
    if (!name.empty()) {
        for (const auto& motion : model.motions())
            if (motion->name() == name)
                return motion.get();
        reason = model.motions().empty() ? "no motion \"" + name + "\": the model has no motions"
                                         : "no motion \"" + name + "\"; the model's motions: " + motion_names(model);
        return nullptr;
    }
    // Without a name the choice must be unambiguous, so only a model with exactly one motion gives
    // a result.
    if (model.motions().size() == 1)
        return model.motions().front().get();
    reason = model.motions().empty()
                 ? "the model has no motions to write as an .skl"
                 : "the model has several motions; name the one to write with --motion NAME: " + motion_names(model);
    return nullptr;
}

// Accepts a name that stays within one folder: "a..b" passes, while ".." and "../a" do not.
bool is_plain_file_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The cast matters where char is signed: byte 0xC3 of a UTF-8 name would be -61 and be taken
    // for a control character.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

// The motion is used for skl alone and may be null for the other formats, which write from the
// model.
bool save_model_file(const xr_object& model, xr_convert_format format, const xr_skl_motion* motion,
                     const std::string& path, std::string& reason)
{
    // Starting from false, a format value that matches no case is reported as a failed write.
    bool ok = false;
    switch (format) {
    case xr_convert_format::object:
        ok = model.save_object(path.c_str());
        break;
    case xr_convert_format::bones:
        ok = model.save_bones(path.c_str());
        break;
    case xr_convert_format::skls:
        ok = model.save_motions(path.c_str());
        break;
    case xr_convert_format::skl:
        if (!motion) {
            reason = path + ": no motion to write";
            return false;
        }
        ok = motion->save_skl(path.c_str());
        break;
    }
    if (!ok)
        reason = path + ": cannot write the file (it is as it was)";
    return ok;
}

}  // namespace brakka
