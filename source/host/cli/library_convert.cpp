/*
 * Converts one model in memory and writes it to one or more files. run_library_convert settles the
 * format and output name, loads the model, adds the motion files, lists every target and only then
 * starts writing, so a refusal in the earlier steps leaves the disk as it was. The overwrite
 * question goes out as an ordinary message box, so the caller must have installed the desktop
 * first. The caller asks library_convert_takes beforehand whether a request belongs here.
 */
#include "library_convert.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "ascii_case.h"
#include "save_failure.h"
#include "windows.h"
#include "xr_convert.h"
#include "xr_skl_motion.h"

namespace fs = std::filesystem;

namespace brakka::host {

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// The exporter's overwrite question and its caption, "Файл с таким именем уже существует.
// Перезаписать?" and "Подтверждение перезаписи файла" in Windows-1251: a target that exists is
// asked about as any export asks.
const char overwrite_text[] =
    "\xD4\xE0\xE9\xEB \xF1 \xF2\xE0\xEA\xE8\xEC \xE8\xEC\xE5\xED\xE5\xEC \xF3\xE6\xE5 "
    "\xF1\xF3\xF9\xE5\xF1\xF2\xE2\xF3\xE5\xF2. \xCF\xE5\xF0\xE5\xE7\xE0\xEF\xE8\xF1\xE0\xF2\xFC?";
const char overwrite_caption[] =
    "\xCF\xEE\xE4\xF2\xE2\xE5\xF0\xE6\xE4\xE5\xED\xE8\xE5 \xEF\xE5\xF0\xE5\xE7\xE0\xEF\xE8\xF1\xE8 "
    "\xF4\xE0\xE9\xEB\xE0";

void complain(const std::string& message)
{
    std::cerr << "brakka: " << message << std::endl;
}

bool ends_in_separator(const std::string& path)
{
    // Either separator counts, as paths may be written the Windows way.
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

bool is_folder(const std::string& path)
{
    std::error_code ec;
    // A trailing separator is enough, so "motions/" means a folder even before it exists. The
    // error code keeps a failed lookup from throwing; it then counts as no folder.
    return ends_in_separator(path) || fs::is_directory(path, ec);
}

// What is written where: one file, or one .skl per motion.
struct target {
    std::string path;
    // Borrowed from the model, which must outlive the target list; null for the formats that are
    // written from the whole model.
    const xr_skl_motion* motion = nullptr;
};

// Whether the target may be written: yes when it does not exist, else the desktop's answer to
// the overwrite question.
bool may_write(const std::string& path)
{
    std::error_code ec;
    // A lookup that fails also counts as not existing, which leaves it to the save to report the
    // trouble.
    if (!fs::exists(path, ec))
        return true;
    // The texts stay in Windows-1251 because the desktop converts them itself. Any answer but Yes
    // keeps the file.
    return MessageBoxA(nullptr, overwrite_text, overwrite_caption, MB_ICONWARNING | MB_YESNO) == IDYES;
}

}  // namespace

// Its last line, "Through the host:", is the heading for the export help that main appends, so it
// has to stay at the end.
const char* const library_convert_help =
    R"(One .ogf, .dm or .object FILE converts on the library's own model, without the plug-ins:
every bone's shape, joint, mass and game material, the bone parts, the motions with their
parameters, the texts and the surfaces come through. OUT's extension picks what is written:
.object, .bones (bone list with bone parts), .skls (every motion) or .skl (one motion,
--motion NAME among several); -o DIR/ --format skl writes every motion as DIR/NAME.skl.
--motions FILE (.omf, .skls, .skl; repeatable) adds a motion file's motions first; a motion
that animates a bone the model lacks fails the conversion, naming the bone, and nothing is
written. An existing OUT brings the overwrite question, answered as below. --through-host
takes the plug-ins' path instead, as do several FILEs, documents and a .skl as second FILE.

Examples:
  brakka convert actor.ogf -o actor.object
  brakka convert actor.ogf -o motions/ --format skl
  brakka convert actor.object --motions actor.omf -o actor.skls

Through the host:
)";

bool library_convert_takes(const std::vector<std::string>& inputs, const std::string& output, const std::string& format)
{
    // Several inputs, or a folder as input, are left to the host path or the batch.
    if (inputs.size() != 1 || !is_model_file(inputs.front()) || is_folder(inputs.front()))
        return false;
    // A folder as OUT is the batch's, except for every motion as its own .skl.
    return !is_folder(output) || format == "skl";
}

int run_library_convert(const library_convert_request& request)
{
    const bool folder_output = is_folder(request.output);
    // OUT's extension wins over --format: "a.skl" with --format object still writes a motion.
    // Otherwise request.format must be empty or a name that convert_format_of_name knows, since
    // its result is dereferenced directly.
    std::optional<xr_convert_format> format = convert_format_of_path(request.output);
    if (folder_output) {
        format = xr_convert_format::skl;
    } else if (!format) {
        // A name without one of the four extensions gets the format's, as the exporter does.
        format = request.format.empty() ? xr_convert_format::object : *convert_format_of_name(request.format);
    }
    // A folder or a name with a known extension stays as given; "actor" with the object format
    // becomes "actor.object".
    const std::string output = folder_output || convert_format_of_path(request.output)
                                   ? request.output
                                   : request.output + convert_format_extension(*format);

    // Checked before the model is loaded, so this usage error costs no work.
    if (!request.motion.empty() && (*format != xr_convert_format::skl || folder_output)) {
        complain("--motion " + request.motion + ": names the motion of one .skl output; " + output +
                 (folder_output ? " is a folder of every motion" : " is not an .skl"));
        return exit_usage;
    }

    std::string reason;
    std::unique_ptr<xr_object> model = load_model_file(request.model, reason);
    if (!model) {
        complain(reason);
        complain(output + ": not written, since the model did not load");
        return exit_failed;
    }
    // Added before the targets are chosen, so these motions count in the checks below: a model
    // without motions can still give an .skls when a motion file brings some. The first refused
    // file ends the run.
    for (const std::string& file : request.motion_files) {
        if (!add_motion_file(*model, file, reason)) {
            complain(reason);
            complain(output + ": not written, since a motion file was refused");
            return exit_failed;
        }
    }

    // The list is completed before the first write. If the last of many motions has an unusable
    // name, none of the others has been written yet.
    std::vector<target> targets;
    switch (*format) {
    case xr_convert_format::object:
        targets.push_back({output});
        break;
    case xr_convert_format::bones:
        if (model->bones().empty()) {
            complain(request.model + ": the model has no bones: " + output + " not written");
            return exit_failed;
        }
        targets.push_back({output});
        break;
    case xr_convert_format::skls:
        if (model->motions().empty()) {
            complain(request.model + ": the model has no motions: " + output + " not written");
            return exit_failed;
        }
        targets.push_back({output});
        break;
    case xr_convert_format::skl:
        if (!folder_output) {
            const xr_skl_motion* motion = pick_skl_motion(*model, request.motion, reason);
            if (!motion) {
                complain(request.model + ": " + reason);
                // A usage error only where naming a motion would have settled it: three motions
                // and no --motion give 2, while an unknown name or a model without motions gives
                // 1.
                return model->motions().size() > 1 && request.motion.empty() ? exit_usage : exit_failed;
            }
            targets.push_back({output, motion});
            break;
        }
        if (model->motions().empty()) {
            complain(request.model + ": the model has no motions: nothing written to " + output);
            return exit_failed;
        }
        {
            std::set<std::string> names;
            for (const auto& motion : model->motions()) {
                // Motion names come from the file: one that is not a plain name would write
                // outside the folder, and two alike would write one file twice.
                if (!is_plain_file_name(motion->name())) {
                    complain(request.model + ": motion \"" + motion->name() +
                             "\" cannot name a file; nothing written to " + output);
                    return exit_failed;
                }
                // insert reports false for a name already in the set. Lowered names make "Walk"
                // and "walk" collide, as they would be one file where letter case is ignored.
                if (!names.insert(ascii_lower(motion->name())).second) {
                    complain(request.model + ": two motions are named \"" + motion->name() +
                             "\" (letter case aside); nothing written to " + output);
                    return exit_failed;
                }
                // The raw pointer stays valid because the model keeps its motions until all
                // targets are written.
                targets.push_back({(fs::path(request.output) / (motion->name() + ".skl")).string(), motion.get()});
            }
        }
        break;
    }

    // A compiled model turns its joint limits the engine's way round; the editable forms keep
    // the editor's.
    if (is_game_model(*model) && (*format == xr_convert_format::object || *format == xr_convert_format::bones))
        turn_joint_limits(*model);

    int status = exit_ok;
    // A declined or failed target does not stop the rest: with the second of three declined, the
    // first and third are still written and the status is 1.
    for (const target& t : targets) {
        if (!may_write(t.path)) {
            complain(t.path + ": not written (it exists, and the overwrite was declined)");
            status = exit_failed;
            continue;
        }
        // Cleared for each target, so that the reason read after a failed save is not one left by
        // an earlier target.
        forget_save_failure();
        if (!save_model_file(*model, *format, t.motion, t.path, reason)) {
            const std::string why = save_failure_reason(t.path);
            // The recorded cause is added to the saver's own reason only when there is one, which
            // avoids a dangling colon.
            complain(why.empty() ? reason : reason + ": " + why);
            status = exit_failed;
        }
    }
    return status;
}

}  // namespace brakka::host
