// brakka: the headless host program. It loads the plug-ins as the modelling application would,
// keeps the host model in memory, answers the plug-ins' dialogs from its command line, and
// keeps models in glTF documents between runs.
//
// Exit status: 0 success, 1 a failed import or an unreadable/unwritable file, 2 a usage error.
// Commands and output are read by scripts; keep them stable.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ascii_case.h"
#include "batch_convert.h"
#include "batch_protocol.h"
#include "brakka_desktop.h"
#include "cli_desktop.h"
#include "console_filter.h"
#include "cp1251.h"
#include "gltf_document.h"
#include "input_names.h"
#include "library_convert.h"
#include "model_json.h"
#include "model_motions.h"
#include "model_summary.h"
#include "ms_model.h"
#include "output_formats.h"
#include "plugin_library.h"
#include "process_memory.h"
#include "run_staging.h"
#include "save_failure.h"
#include "texture_options.h"
#include "windows.h"
#include "xr_parallel.h"

namespace fs = std::filesystem;
using namespace brakka::host;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr int importer_type = 129;
// Tried first, so that an import starts only the importer and not every plug-in beside it.
constexpr const char* importer_file = "pelkoImport_conv.so";

void complain(const std::string& message)
{
    std::cerr << "brakka: " << message << std::endl;
}

// A document read as a user is told about it: what the read noticed, one line each. With
// motions, also the motions it shows beside its model.
model load_document_noted(const std::string& path, motion_list* motions = nullptr)
{
    document_notes notes;
    model m = load_document(path, &notes, motions);
    for (const std::string& note : notes)
        complain(note);
    return m;
}

// Loads the document that `role` names (for example "--into"); on failure says why, and for a
// file that is not named as a document, what it is and what the option expects.
std::optional<model> load_named_document(const std::string& file, const std::string& role,
                                         motion_list* motions = nullptr)
{
    try {
        return load_document_noted(file, motions);
    } catch (const document_error& e) {
        std::string problem = not_a_document_problem(file, role);
        complain(problem.empty() ? without_library_tags(e.what()) : problem);
        return std::nullopt;
    }
}

struct options {
    std::string root;
    std::string plugins;
    std::vector<std::string> files;
    std::string into;
    std::string output;
    bool yes = false;
    bool no = false;
    std::vector<std::string> answers;
    bool json = false;
    std::string document;
    std::string json_file;
    bool verbose = false;
    bool quiet = false;
    std::string format;
    std::vector<std::string> inputs;
    bool through_host = false;
    std::vector<std::string> motion_files;
    std::string motion;
    texture_request textures;
};

// The document name that stands for standard output.
constexpr const char* standard_output = "-";

fs::path plugin_folder(const options& o)
{
    return o.plugins.empty() ? program_folder() : fs::path(o.plugins);
}

void print_model(const model& m, bool json, const std::vector<material_texture>& textures = {},
                 const motion_list& motions = {})
{
    std::cout << (json ? model_json_text(m, motions) : model_summary(m, textures, motions)) << std::flush;
}

std::string no_plugin_message(const fs::path& folder)
{
    return folder.string() + " holds no plug-in (a plug-in is a .so file that exports CreatePlugIn and DestroyPlugIn)";
}

// Loads the folder's plug-ins in turn (the one named `first` before the others), says which
// files are not plug-ins, and hands each to `take` until it returns true. The count of plug-ins
// loaded, or nothing (after saying why) when the folder cannot be listed.
std::optional<size_t> load_plugins(const fs::path& folder, const char* first,
                                   const std::function<bool(std::unique_ptr<loaded_plugin>&)>& take)
{
    std::vector<fs::path> files;
    try {
        files = plugin_files(folder);
    } catch (const fs::filesystem_error& e) {
        complain(folder.string() + ": cannot list the plug-in folder: " + e.code().message());
        return std::nullopt;
    }
    if (first != nullptr)
        std::stable_partition(files.begin(), files.end(), [&](const fs::path& f) { return f.filename() == first; });
    size_t loaded = 0;
    for (const fs::path& file : files) {
        std::string error;
        std::unique_ptr<loaded_plugin> p = loaded_plugin::load(file, error);
        if (!p) {
            complain(file.filename().string() + ": not a plug-in: " + error);
            continue;
        }
        ++loaded;
        if (take(p))
            break;
    }
    return loaded;
}

int run_plugins(const options& o)
{
    fs::path folder = plugin_folder(o);
    std::optional<size_t> listed = load_plugins(folder, nullptr, [](std::unique_ptr<loaded_plugin>& p) {
        std::cout << p->file_name() << '\t' << p->type() << '\t' << cp1251_to_utf8(p->title()) << '\n';
        return false;
    });
    std::cout << std::flush;
    if (!listed)
        return exit_failed;
    if (*listed == 0) {
        complain(no_plugin_message(folder));
        return exit_failed;
    }
    return exit_ok;
}

// The plug-in of a type, looked for under its usual file name first. A missing one is said as
// "no plug-in of type N", or, given what it is (`described`), as "no DESCRIBED (type N)" and
// with why the folder held none at all.
std::unique_ptr<loaded_plugin> find_plugin(const fs::path& folder, int type, const char* usual_file,
                                           const char* described = nullptr)
{
    std::unique_ptr<loaded_plugin> found;
    std::optional<size_t> loaded = load_plugins(folder, usual_file, [&](std::unique_ptr<loaded_plugin>& p) {
        if (p->type() != type)
            return false;
        found = std::move(p);
        return true;
    });
    if (!loaded || found)
        return found;
    if (described == nullptr) {
        complain("no plug-in of type " + std::to_string(type) + " in " + folder.string());
        return nullptr;
    }
    std::string message = std::string("no ") + described + " (type " + std::to_string(type) + ") in " + folder.string();
    if (*loaded == 0)
        message += ": " + no_plugin_message(folder);
    complain(message);
    return nullptr;
}

// A file named as the plug-ins' dialogs take it: absolute and normal where it can be made so.
std::string absolute_path(const std::string& file)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return (ec ? fs::path(file) : absolute.lexically_normal()).string();
}

int write_output(const model& m, const std::string& path, const document_textures& textures,
                 const motion_list& motions = {})
{
    try {
        if (path != standard_output) {
            remove_stale_staging(fs::absolute(path).parent_path());
            save_document(m, path, textures, motions);
            return exit_ok;
        }
        write_document(
            m, document_format::glb,
            [](std::string_view piece) { std::cout.write(piece.data(), std::streamsize(piece.size())); }, textures,
            motions);
        std::cout.flush();
        if (!std::cout) {
            complain("cannot write the document to standard output");
            return exit_failed;
        }
    } catch (const document_error& e) {
        complain(without_library_tags(e.what()));
        return exit_failed;
    }
    return exit_ok;
}

// A bone's parent must be a bone listed before it: the host adds bones in order and finds
// parents among the bones it already has, so any other order would lose the skeleton.
std::string misplaced_parent(const model& m)
{
    for (size_t i = 0; i < m.bones.size(); ++i) {
        const std::string& parent = m.bones[i].parent;
        if (parent.empty())
            continue;
        bool found = false;
        for (size_t j = 0; j < i && !found; ++j)
            found = m.bones[j].name == parent;
        if (!found)
            return "bones[" + std::to_string(i) + "].parent: \"" + cp1251_to_utf8(parent) +
                   "\" is not a bone listed before this one (a parent comes before its children; \"\" for none)";
    }
    return "";
}

// Installs the program's desktop for as long as it lives.
class desktop_installation {
public:
    explicit desktop_installation(cli_desktop& d) { brakka::platform::set_desktop(&d); }
    ~desktop_installation() { brakka::platform::set_desktop(nullptr); }
    desktop_installation(const desktop_installation&) = delete;
    desktop_installation& operator=(const desktop_installation&) = delete;
};

cli_desktop make_desktop(const options& o)
{
    cli_desktop::answer_policy policy = o.yes  ? cli_desktop::answer_policy::always_yes
                                        : o.no ? cli_desktop::answer_policy::always_no
                                               : cli_desktop::answer_policy::scripted;
    std::deque<bool> answers;
    for (const std::string& a : o.answers)
        answers.push_back(a == "yes");
    return cli_desktop(policy, std::move(answers), isatty(STDIN_FILENO) == 1, o.verbose, o.quiet);
}

// A .glb or .gltf file (in any letter case), which the program reads itself.
bool is_document_name(const std::string& file)
{
    const std::string name = brakka::host::ascii_lower(fs::path(file).extension().string());
    return name == ".glb" || name == ".gltf";
}

// The importer plug-in, loaded only when some of the files are not glTF documents (which the
// program reads itself); false when it is needed and cannot be loaded.
bool load_importer_for(const options& o, const std::vector<std::string>& files,
                       std::unique_ptr<loaded_plugin>& importer)
{
    if (std::all_of(files.begin(), files.end(), is_document_name))
        return true;
    importer = find_plugin(plugin_folder(o), importer_type, importer_file, "importer plug-in");
    return importer != nullptr;
}

// The files the importer plug-in is needed for: all but those the program reads in full.
std::vector<std::string> files_for_importer(const options& o, const std::vector<std::string>& files)
{
    std::vector<std::string> out;
    for (const std::string& file : files)
        if (o.through_host || !model_motions::reads_in_full(file))
            out.push_back(file);
    return out;
}

// For a failed plug-in call on a path that the file dialogs refuse for its length: why.
std::string path_length_reason(const std::string& absolute)
{
    if (absolute.size() < MAX_PATH)
        return "";
    return ": its path has " + std::to_string(absolute.size()) + " characters, more than the " +
           std::to_string(MAX_PATH - 1) + " that the plug-ins' file dialogs take; move it to a shorter path";
}

// Adds one file to the model: a glTF document whole or not at all, anything else through the
// importer, whose own lines say why it failed. With extras (not --through-host), an editable
// object is read in full by the program instead, and the model files' motions are shown.
bool import_one(const options& o, cli_desktop& desktop, model& m, loaded_plugin* importer, const std::string& file,
                model_motions* extras)
{
    if (extras != nullptr && model_motions::reads_in_full(file)) {
        std::string reason;
        if (extras->import_object(m, file, reason))
            return true;
        // The importer's two lines, so that a failure reads the same on either path.
        const std::string path = absolute_path(file);
        std::cerr << "can't import " << path << '\n';
        if (!reason.empty())
            std::cerr << path << ": " << reason << '\n';
        complain(file + ": import failed");
        return false;
    }
    if (is_document_name(file)) {
        try {
            append_model(m, load_document_noted(file));
            return true;
        } catch (const document_error& e) {
            complain(without_library_tags(e.what()));
            complain(file + ": import failed");
            return false;
        }
    }
    const std::string absolute = absolute_path(file);
    desktop.set_open_path(absolute);
    int result;
    try {
        result = importer->plugin().execute(to_handle(&m));
    } catch (...) {
        complain(file + ": the importer threw an exception");
        result = -1;
    }
    desktop.set_open_path(std::nullopt);
    if (result != 0) {
        // The value it returned is for its developers.
        complain(file + ": import failed" +
                 (o.verbose ? " (the importer returned " + std::to_string(result) + ")" : std::string()) +
                 path_length_reason(absolute));
        return false;
    }
    if (extras != nullptr)
        extras->add_game_model_motions(m, file);
    return true;
}

// The motions given by --motions, and the check that --motion named one; false (after saying
// why) when either fails.
bool finish_motions(const options& o, model& m, model_motions& extras)
{
    std::string reason;
    if (!extras.add_motion_files(m, o.motion_files, reason) || !extras.finish_timeline(m, reason)) {
        complain(reason);
        return false;
    }
    return true;
}

// Imports the files in order into the model, on past a failure unless told to stop; false when
// one failed. A file imported again whose import adds bones again puts its skeleton in the model
// twice, which a user rarely means: it is said.
bool import_files(const options& o, cli_desktop& desktop, model& m, loaded_plugin* importer,
                  const std::vector<std::string>& files, bool stop_at_failure, model_motions* extras)
{
    std::set<std::string> imported;
    bool all = true;
    for (const std::string& file : files) {
        std::error_code ec;
        fs::path same = fs::weakly_canonical(fs::absolute(file, ec), ec);
        bool again = !imported.insert(ec ? file : same.string()).second;
        size_t bones_before = m.bones.size();
        if (!import_one(o, desktop, m, importer, file, extras)) {
            all = false;
            if (stop_at_failure)
                return false;
            continue;
        }
        if (again && m.bones.size() > bones_before)
            complain(file + ": imported a second time: its " + std::to_string(m.bones.size() - bones_before) +
                     " bones are now doubled in the model (each name twice); import it once");
    }
    return all;
}

// The process ends right after an import: freeing a large model piece by piece at exit only
// costs time that the system saves by taking the whole memory back at once. Sanitizer builds
// free it, so that a leak in the model stays visible.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool free_model_at_exit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool free_model_at_exit = true;
#else
constexpr bool free_model_at_exit = false;
#endif
#else
constexpr bool free_model_at_exit = false;
#endif

int run_import(const options& o, cli_desktop& desktop)
{
    std::unique_ptr<model> owned = std::make_unique<model>();
    model& m = *owned;
    model_motions extras(o.motion);
    if (!o.into.empty()) {
        std::optional<model> loaded = load_named_document(o.into, "--into", &extras.motions());
        if (!loaded)
            return exit_failed;
        m = std::move(*loaded);
    }
    std::unique_ptr<loaded_plugin> importer;
    if (!load_importer_for(o, files_for_importer(o, o.files), importer))
        return exit_failed;
    int status = exit_ok;
    if (!import_files(o, desktop, m, importer.get(), o.files, false, o.through_host ? nullptr : &extras))
        status = exit_failed;
    importer.reset();
    if (!o.through_host && !finish_motions(o, m, extras))
        status = exit_failed;
    // Whatever the imports gave, the model is shown and kept as the plug-ins left it; with the
    // document on standard output, the summary would spoil it and is left out.
    std::string folder = textures_folder(o.textures, o.root);
    std::vector<material_texture> textures = find_material_textures(m, folder);
    if (o.output != standard_output)
        print_model(m, o.json, textures, extras.motions());
    // A document of a failed import would pass for the whole model later on.
    if (!o.output.empty() && status != exit_ok)
        complain(o.output + ": not written, since an import failed");
    else if (!o.output.empty() &&
             write_output(m, o.output, load_document_textures(textures, folder), extras.motions()) != exit_ok)
        status = exit_failed;
    // A batch's worker of a run goes on to its next file: it frees what it is done with.
    if (!free_model_at_exit && !is_batch_run_worker())
        (void)owned.release();
    return status;
}

int run_show(const options& o)
{
    motion_list motions;
    std::optional<model> loaded = load_named_document(o.document, "show", &motions);
    if (!loaded)
        return exit_failed;
    auto m = std::make_unique<model>(std::move(*loaded));
    print_model(*m, o.json, {}, motions);
    // As after an import: the model read is let go with the process.
    if (!free_model_at_exit)
        (void)m.release();
    return exit_ok;
}

int run_make(const options& o)
{
    std::ifstream in(o.json_file, std::ios::binary);
    if (!in) {
        complain(o.json_file + ": cannot open");
        return exit_failed;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = std::move(content).str();
    if (!json_depth_within_limit(text)) {
        complain(o.json_file + ": not a host model: JSON nested too deeply");
        return exit_failed;
    }
    nlohmann::ordered_json parsed;
    try {
        parsed = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        complain(o.json_file + ": not valid JSON: " + without_library_tags(e.what()));
        return exit_failed;
    }
    model m;
    try {
        m = from_json(parsed);
    } catch (const std::exception& e) {
        complain(o.json_file + ": not a host model: " + without_library_tags(e.what()));
        return exit_failed;
    }
    std::string misplaced = misplaced_parent(m);
    if (!misplaced.empty()) {
        complain(o.json_file + ": not a host model: " + misplaced);
        return exit_failed;
    }
    std::string folder = textures_folder(o.textures, o.root);
    return write_output(m, o.output, load_document_textures(find_material_textures(m, folder), folder));
}

constexpr int exporter_type = 2;
constexpr int info_type = 131;

// Imports the files in order into the model; false (after saying which) when one fails. With
// extras, an editable object is read in full by the program (see import_one).
bool import_into(const options& o, cli_desktop& desktop, model& m, const std::vector<std::string>& files,
                 model_motions* extras)
{
    std::unique_ptr<loaded_plugin> importer;
    if (!load_importer_for(o, extras != nullptr ? files_for_importer(o, files) : files, importer))
        return false;
    return import_files(o, desktop, m, importer.get(), files, true, extras);
}

// Runs the exporter on the model; its save dialog answers with `path`. On success the exporter
// has given the model back to the host (msModel_Destroy), which deletes it.
int run_exporter(const options& o, cli_desktop& desktop, std::unique_ptr<model> m, const std::string& path)
{
    std::unique_ptr<loaded_plugin> exporter = find_plugin(plugin_folder(o), exporter_type, "pelkoExport.so");
    if (!exporter)
        return exit_failed;
    std::optional<unsigned> filter;
    if (o.format == "object")
        filter = 1;
    else if (o.format == "skl")
        filter = 2;
    const std::string absolute = absolute_path(path);
    remove_stale_staging(fs::path(absolute).parent_path());
    desktop.set_save_path(absolute, filter);
    forget_save_failure();
    int result;
    try {
        result = exporter->plugin().execute(to_handle(m.get()));
    } catch (...) {
        complain(path + ": the exporter threw an exception");
        result = -1;
    }
    if (result != 0) {
        std::string reason = save_failure_reason(path);
        // The exporter's second try (its fallback line) comes only after a save it tried.
        const output_format* format = output_format_of(path);
        const bool second_try_shown = !reason.empty() && format && format->exporter;
        if (reason.empty() && !desktop.save_refusal().empty())
            reason = "the save dialog refused the name: " + desktop.save_refusal();
        if (reason.empty() && absolute.size() >= MAX_PATH)
            reason = path_length_reason(absolute).substr(2);
        if (reason.empty()) {
            complain(path + ": nothing exported (the exporter returned " + std::to_string(result) +
                     "): the save was cancelled or the model could not be written; see the lines above");
        } else {
            complain(path + ": nothing exported (the exporter returned " + std::to_string(result) + "): " + reason +
                     (second_try_shown ? std::string("; the exporter's \"Extension not found! Try export to ...\" line "
                                                     "above is its second try and means nothing here, since the name "
                                                     "already ends in ") +
                                             format->extension
                                       : std::string()));
        }
        return exit_failed;
    }
    m.release();
    return exit_ok;
}

// Writes a file for standard output: `write` makes it under a fresh private folder (with the
// extension that tells its format), then its bytes go to standard output and the folder goes.
int through_private_file(const std::string& extension, const std::function<int(const std::string&)>& write)
{
    std::string folder = (fs::temp_directory_path() / "brakka-output-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        complain(folder + ": cannot make a folder for the file to standard output: " + std::strerror(errno));
        return exit_failed;
    }
    const std::string file = (fs::path(folder) / ("model" + extension)).string();
    int status = write(file);
    if (status == exit_ok) {
        std::ifstream in(file, std::ios::binary);
        std::cout << in.rdbuf() << std::flush;
        if (!in || !std::cout) {
            complain("cannot write the file to standard output");
            status = exit_failed;
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}

// Exports the model to the -o file, or with -o - to standard output.
int export_model(const options& o, cli_desktop& desktop, std::unique_ptr<model> m)
{
    if (o.output != standard_output)
        return run_exporter(o, desktop, std::move(m), o.output);
    return through_private_file(o.format == "skl" ? ".skl" : ".object",
                                [&](const std::string& file) { return run_exporter(o, desktop, std::move(m), file); });
}

int run_export(const options& o, cli_desktop& desktop)
{
    std::optional<model> loaded = load_named_document(o.document, "export");
    if (!loaded)
        return exit_failed;
    return export_model(o, desktop, std::make_unique<model>(std::move(*loaded)));
}

int run_convert(const options& o, cli_desktop& desktop)
{
    auto m = std::make_unique<model>();
    const output_format* format = output_format_of(o.output);
    const bool document = format && format->document;
    // The motions are only shown in documents; an export takes the model's timeline.
    model_motions extras("", document);
    if (!import_into(o, desktop, *m, o.inputs, o.through_host ? nullptr : &extras)) {
        complain(o.output + ": not written, since an import failed");
        return exit_failed;
    }
    if (document) {
        // The document that import -o writes, textures and motions included.
        std::string folder = textures_folder(o.textures, o.root);
        return write_output(*m, o.output, load_document_textures(find_material_textures(*m, folder), folder),
                            extras.motions());
    }
    return export_model(o, desktop, std::move(m));
}

// The report as the information tool left it in its log file: what follows the log's first
// line, with Windows line ends and text shown as the terminal expects.
std::string report_of_log(const std::string& log)
{
    size_t start = log.find('\n');
    std::string text = start == std::string::npos ? std::string() : log.substr(start + 1);
    std::string unix_text;
    unix_text.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        unix_text += text[i];
    }
    return cp1251_to_utf8(unix_text);
}

// A file named as the plug-ins name it (backslashes, case-insensitive elements), read through
// the same Windows calls they use.
bool read_plugin_file(const std::string& path, std::string& content)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof(buffer), &got, nullptr) != FALSE) && got != 0)
        content.append(buffer, got);
    CloseHandle(file);
    return ok;
}

int run_info(const options& o, cli_desktop& desktop, console_filter& console)
{
    model m;
    if (is_document_name(o.document)) {
        try {
            m = load_document_noted(o.document);
        } catch (const document_error& e) {
            complain(without_library_tags(e.what()));
            return exit_failed;
        }
    } else if (!import_into(o, desktop, m, {o.document}, nullptr)) {
        return exit_failed;
    }
    std::unique_ptr<loaded_plugin> tool = find_plugin(plugin_folder(o), info_type, "pelkoModelInfo.so");
    if (!tool)
        return exit_failed;
    // The report is printed once, on standard output, from the tool's log file.
    console.set_report(true);
    try {
        tool->plugin().execute(to_handle(&m));
    } catch (...) {
        console.set_report(false);
        complain(o.document + ": the information tool threw an exception");
        return exit_failed;
    }
    console.set_report(false);
    if (desktop.shell_file()) {
        std::string log;
        if (!read_plugin_file(*desktop.shell_file(), log)) {
            complain(*desktop.shell_file() + ": cannot read the information tool's log");
            return exit_failed;
        }
        std::cout << report_of_log(log) << std::flush;
    }
    return exit_ok;
}

// The program's commands, in the order its help lists them: the parser, "help CMD" and the
// unknown-command check all read this table.
struct command {
    const char* name;
    const char* help;
    int (*run)(const options& o, cli_desktop& desktop, console_filter& console);
};

const command commands[] = {
    {"plugins", "List the plug-ins: file name, type and title, tab-separated",
     [](const options& o, cli_desktop&, console_filter&) { return run_plugins(o); }},
    {"import", "Import files into a host model with the importer (type 129) and print the model",
     [](const options& o, cli_desktop& desktop, console_filter&) { return run_import(o, desktop); }},
    {"show", "Print the summary (or the JSON) of a document",
     [](const options& o, cli_desktop&, console_filter&) { return run_show(o); }},
    {"make", "Build a document from the JSON form of a host model",
     [](const options& o, cli_desktop&, console_filter&) { return run_make(o); }},
    {"export", "Export a document's model with the exporter (type 2) to .object or .skl",
     [](const options& o, cli_desktop& desktop, console_filter&) { return run_export(o, desktop); }},
    {"convert", "Convert a game model or object on the library's model, or import files and export them, in one run",
     [](const options& o, cli_desktop& desktop, console_filter&) { return run_convert(o, desktop); }},
    {"info", "Print the information report (type 131) of a document or a file",
     [](const options& o, cli_desktop& desktop, console_filter& console) { return run_info(o, desktop, console); }},
};

const command* find_command(std::string_view name)
{
    for (const command& c : commands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The program-wide options that take a value, whose value is no command.
bool takes_value(std::string_view argument)
{
    return argument == "--root" || argument == "--plugins";
}

// Where the command word is among the arguments (after the program-wide options), or their count.
size_t command_position(const std::vector<std::string>& arguments)
{
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (takes_value(arguments[i]))
            ++i;
        else if (!arguments[i].starts_with("-"))
            return i;
    }
    return arguments.size();
}

const char* const help_footer = R"(Plug-ins:
  The plug-ins are the .so files in the program's folder (or --plugins DIR). Each is loaded
  with dlopen and created with CreatePlugIn, as the modelling application does.
  msModelLib.so and libbrakka_platform.so belong to the program and are not plug-ins.

The plug-ins' own folder:
  The plug-ins read their path aliases from xray_path.ltx in the folder they take for the
  host program's own: the program's folder, or DIR with --root DIR (so DIR/xray_path.ltx).
  Their logs go to the $logs$ folder it names.

Questions:
  The importer may ask (for example whether to convert a ShoC character's skeleton). Every
  message box is written to standard error with the answer given (with -q only those that tell
  of a failure), a Russian one with an English line beside it. Answers come from --yes,
  --no or the --answer list in order; after the list, a terminal on standard input is asked,
  otherwise the answer is No (OK where that is the only button). Save dialogs answer with
  the -o file of export and convert, once per run; elsewhere they cancel.
  With -v the program also says what it answered each file dialog.

Documents:
  A document is a glTF 2.0 file that carries the host model exactly, so that one model can
  pass through several commands, and shows it as a glTF scene (meshes, materials, skeleton,
  animation) that Blender and other tools open. Its name ends in .glb (binary) or .gltf (text,
  with its data inside); -o - writes the binary form to standard output. import reads .glb
  and .gltf files itself: a document of this program adds its host model, one made by another
  tool (for example Blender's glTF export) the model of its scene.

Exit status:
  0 success; 1 an import failed (the remaining files are still imported and the model is
  still printed, but no document is written) or a file could not be read or written; 2 a
  usage error.

What is shown:
  Standard output carries what a command makes; standard error the failures, their reasons
  and the questions with their answers. -v shows every line of the plug-ins' log besides,
  -q only failures. The log files keep every line.

Examples:
  brakka plugins
  brakka import actor.ogf
  brakka import actor.ogf --answer yes --json > actor.json
  brakka import actor.ogf -o actor.glb
  brakka import walk.skl --into actor.glb -o walked.glb --yes
  brakka --root ~/stalker import meshes/actor.ogf -o actor.glb
  brakka show walked.glb --json
  brakka make model.json -o model.glb
)";

const char* const import_footer =
    R"(The importer runs once per FILE, in order, on the same model; its open dialog answers
with FILE as an absolute path. Every message box goes to standard error with its answer.
A .glb or .gltf FILE is read by the program itself and added to the model whole, or not at
all when it is refused. An .object FILE is read whole by the program too (meshes by surface,
normals from the smoothing groups, weights, bones); --through-host gives it to the importer,
which brings only its surfaces. The motions of a game model or .object, and of each
--motions FILE, are shown beside the model as animations of their own (--through-host: not);
--motion NAME also puts that motion on the host timeline.
Exit status 0 when every import succeeded, 1 when one failed (the others are still tried,
and the model is still printed, but no document is written), 2 for a usage error.

Examples:
  brakka import actor.ogf --answer yes --json > actor.json
  brakka import walk.skl --into actor.glb -o walked.glb --yes
  brakka import scene.glb -o model.glb
  brakka import actor.ogf --motions actor.omf -o actor.glb
  brakka import box.object --through-host
)";

// A document name: "-" for standard output (binary), otherwise it ends in .glb or .gltf, which
// picks the container. Checked before any work, so that a mistyped name costs nothing.
std::string document_name_problem(const std::string& name, bool allow_standard_output)
{
    if (allow_standard_output && name == standard_output)
        return "";
    if (is_document_name(name))
        return "";
    return "\"" + name + "\": a document name ends in .glb (binary glTF) or .gltf (text glTF)" +
           (allow_standard_output ? std::string(", or is - for standard output") : std::string());
}

// An export or convert -o: "-" (standard output), a name without an extension (the format's
// is appended), or one of a format the command writes on its path.
std::string export_name_problem(const std::string& name, bool convert, bool library_path)
{
    if (name == standard_output || fs::path(name).extension().empty())
        return "";
    const output_format* format = output_format_of(name);
    const output_writer writer = library_path ? output_writer::library : output_writer::exporter;
    if (format && (format->written_by(writer) || (convert && format->document)))
        return "";
    if (!convert)
        return "\"" + name + "\": export writes " + output_format_list(output_writer::exporter) +
               "; or - for standard output (a document is written by import -o or convert -o)";
    std::string problem = "\"" + name + "\": convert " + (library_path ? "" : "through the host ") + "writes " +
                          output_format_list(writer) + ", or " + output_format_list(output_writer::document) +
                          "; or - for standard output";
    if (format && format->library && !library_path)
        problem += std::string("; ") + format->extension +
                   " is written on the library's model only (one .ogf, .dm or .object, without --through-host)";
    return problem;
}

const char* const export_footer =
    R"(The exporter's save dialog answers with OUT (as an absolute path), its filter the one OUT's
extension names (or --format when OUT has none; without either, the .object filter). A name
without an extension gets the filter's extension appended; any other extension is a usage
error. convert writes a .glb or .gltf OUT as a document itself, as import -o does; -o - writes
the exported file to standard output. If OUT exists,
the overwrite question is answered by --yes, --no, the --answer list or the terminal; No
leaves the file as it was and ends with exit status 1. A failed export never leaves a partly
written file. Exit status 0 when the file was written, 1 otherwise, 2 for a usage error.

Examples:
  brakka export actor.glb -o actor.object
  brakka export walked.glb -o walk.skl --yes
  brakka convert model.ogf -o model.object
  brakka convert actor.ogf walk.skl -o walk.skl --answer no
)";

// --yes, --no and --answer, which answer the plug-ins' questions; one of the three at most.
void add_answer_options(CLI::App& command, options& o)
{
    CLI::Option* yes = command.add_flag("--yes", o.yes, "Answer Yes to every question");
    CLI::Option* no = command.add_flag("--no", o.no, "Answer No to every question");
    CLI::Option* answer = command
                              .add_option("--answer", o.answers,
                                          "Answer the questions in order (yes or no; repeat, or separate with commas)")
                              ->check(CLI::IsMember({"yes", "no"}, CLI::ignore_case).description(""))
                              ->type_name("yes|no")
                              ->delimiter(',')
                              ->type_size(1)
                              ->allow_extra_args(false);
    yes->excludes(no);
    yes->excludes(answer);
    no->excludes(answer);
}

}  // namespace

int main(int argc, char** argv)
{
    keep_freed_memory_for_the_run();
    options o;
    CLI::App app("brakka: runs the S.T.A.L.K.E.R. model plug-ins without their modelling application.", "brakka");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("brakka ") + BRAKKA_VERSION, "Print the program's version and exit");
    CLI::Option* verbose = app.add_flag(
        "-v,--verbose", o.verbose,
        "Show every line of the plug-ins' console (the log files hold them all) and what the dialogs were answered");
    app.add_flag("-q,--quiet", o.quiet, "Show only failures on standard error (what goes to standard output stays)")
        ->excludes(verbose);
    app.add_option("--root", o.root, "Folder the plug-ins take for the host program's own (its xray_path.ltx)")
        ->check(CLI::ExistingDirectory.description(""))
        ->type_name("DIR");
    app.add_option("--plugins", o.plugins, "Folder of the plug-ins (default: the program's folder)")
        ->check(CLI::ExistingDirectory.description(""))
        ->type_name("DIR");

    for (const command& c : commands)
        app.add_subcommand(c.name, c.help);
    auto subcommand = [&](const char* name) { return app.get_subcommand(name); };
    CLI::App* plugins = subcommand("plugins");

    CLI::App* import = subcommand("import");
    import->add_option("FILE", o.files, "Files to import, in order, into the same model")->required()->type_name("");
    import->add_option("--into", o.into, "Start from this document instead of an empty model")->type_name("DOC");
    CLI::Option* import_output =
        import->add_option("-o,--output", o.output, "Write the model to this document (.glb, .gltf, or - for stdout)")
            ->type_name("DOC");
    add_answer_options(*import, o);
    import->add_flag("--json", o.json, "Print the whole host model as JSON instead of the summary");
    add_texture_options(*import, o.textures);

    CLI::App* show = subcommand("show");
    show->add_option("DOC", o.document, "The document")->required()->type_name("");
    show->add_flag("--json", o.json, "Print the whole host model as JSON");

    CLI::App* make = subcommand("make");
    make->add_option("JSON", o.json_file, "The JSON form, as `import --json` or `show --json` print it")
        ->required()
        ->type_name("");
    CLI::Option* make_output =
        make->add_option("-o,--output", o.output, "The document to write (.glb, .gltf, or - for stdout)")
            ->required()
            ->type_name("DOC");
    add_texture_options(*make, o.textures);

    CLI::App* export_cmd = subcommand("export");
    export_cmd->add_option("DOC", o.document, "The document")->required()->type_name("");
    CLI::App* convert = subcommand("convert");
    convert->add_option("FILE", o.inputs, "The model (or, through the host, files to import in order)")
        ->required()
        ->type_name("");
    export_cmd->add_option("-o,--output", o.output, "The file to write (.object or .skl, or - for stdout)")
        ->required()
        ->type_name("OUT");
    export_cmd->add_option("--format", o.format, "The format when OUT has no extension")
        ->check(CLI::IsMember({"object", "skl"}).description(""))
        ->type_name("object|skl");
    convert
        ->add_option("-o,--output", o.output,
                     "The file to write (.object, .bones, .skls, .skl, .glb, .gltf, or - for stdout)")
        ->required()
        ->type_name("OUT");
    convert->add_option("--format", o.format, "The format when OUT has no extension (skl: every motion into OUT/)")
        ->check(CLI::IsMember({"object", "bones", "skls", "skl"}).description(""))
        ->type_name("object|bones|skls|skl");
    CLI::Option* motions =
        convert->add_option("--motions", o.motion_files, "Add the motions of this .omf, .skls or .skl (repeatable)")
            ->type_name("FILE")
            ->allow_extra_args(false);
    CLI::Option* motion =
        convert->add_option("--motion", o.motion, "The motion an .skl output holds")->type_name("NAME");
    import
        ->add_option("--motions", o.motion_files,
                     "Show the motions of this .omf, .skls or .skl too, on the last model file's skeleton (repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    import->add_option("--motion", o.motion, "Put this motion of the files on the host timeline")->type_name("NAME");
    // Both commands that can run on the library's model offer the plug-ins' path by one flag.
    for (CLI::App* sub : {convert, import})
        sub->add_flag("--through-host", o.through_host,
                      "Go through the plug-ins and the host model, as the modelling application would");
    CLI::App* info = subcommand("info");
    info->add_option("TARGET", o.document, "A document (.glb, .gltf) or a file to import first")
        ->required()
        ->type_name("");
    for (CLI::App* sub : {export_cmd, convert, info}) {
        add_answer_options(*sub, o);
        sub->fallthrough();
    }
    export_cmd->footer(export_footer);
    convert->footer(std::string(library_convert_help) + export_footer);
    batch_request batch;
    add_batch_options(*convert, batch);
    add_texture_options(*convert, o.textures);

    import->footer(import_footer);
    // Set after the commands, which would otherwise repeat it under their own help.
    app.footer(help_footer);
    // The program-wide options may also follow the command.
    for (CLI::App* sub : {plugins, import, show, make})
        sub->fallthrough();

    auto usage_error = [&](const std::string& message) {
        complain(message);
        std::cerr << "Run \"brakka --help\" for the commands and their options." << std::endl;
        return exit_usage;
    };

    // "help CMD" is "CMD --help", "help" alone the program's help.
    std::vector<std::string> arguments(argv, argv + argc);
    const size_t word = command_position(arguments);
    if (word < arguments.size() && arguments[word] == "help") {
        if (word + 1 < arguments.size()) {
            arguments[word] = arguments[word + 1];
            arguments[word + 1] = "--help";
        } else {
            arguments[word] = "--help";
        }
    }
    std::vector<char*> argument_pointers;
    for (std::string& a : arguments)
        argument_pointers.push_back(a.data());
    argv = argument_pointers.data();

    // Nothing asked: show what can be asked.
    if (argc < 2) {
        std::cerr << app.help() << std::flush;
        return exit_usage;
    }

    // CLI11 would only say that a command is missing; name the word it did not know.
    if (const size_t at = command_position(arguments); at < arguments.size() && !find_command(arguments[at]))
        return usage_error("unknown command \"" + arguments[at] + "\"");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }
    if (import_output->count() > 0 || make_output->count() > 0) {
        std::string problem = document_name_problem(o.output, true);
        if (!problem.empty())
            return usage_error("-o " + problem);
        if (o.output == standard_output && o.json)
            return usage_error("-o - and --json both write to standard output; write the document to a file");
        if (o.output == standard_output && isatty(STDOUT_FILENO) == 1)
            return usage_error("-o - writes a binary document, not for a terminal: redirect it (> model.glb) or "
                               "name a file");
    }
    for (std::string& a : o.answers)
        a = brakka::host::ascii_lower(a);

    // Before any plug-in is created: the plug-ins read the host program's path once, at their
    // first CreatePlugIn.
    if (!o.root.empty()) {
        std::error_code ec;
        fs::path root = fs::absolute(o.root, ec);
        brakka::platform::set_main_module_path(((ec ? fs::path(o.root) : root) / "brakka").string());
        // Looked for as the plug-ins look for it (any letter case), so that their "can't
        // initialize the file system" comes with the name of the file they missed.
        const std::string alias_file = ((ec ? fs::path(o.root) : root) / "xray_path.ltx").string();
        if (GetFileAttributesA(alias_file.c_str()) == INVALID_FILE_ATTRIBUTES)
            complain("--root " + o.root + ": no xray_path.ltx in it (looked for " + alias_file +
                     "): the plug-ins read their path aliases from it and cannot initialize their file system "
                     "without it; the one beside the program is a start");
    }

    // One model file goes onto the library's own model unless the host's path is asked for.
    // A document is the program's own writing, on the host's model.
    const bool library_path = *convert && !o.through_host && !is_document_output(o.output) &&
                              library_convert_takes(o.inputs, o.output, o.format);
    if (*import && o.through_host && (!o.motion_files.empty() || !o.motion.empty()))
        return usage_error(std::string(o.motion_files.empty() ? "--motion" : "--motions") +
                           ": the motions are shown by the program, not by the importer: leave out --through-host");
    if (*convert && !library_path) {
        if (motions->count() > 0 || motion->count() > 0)
            return usage_error(std::string(motions->count() > 0 ? "--motions" : "--motion") +
                               ": only for one .ogf, .dm or .object converted on the library's model (without "
                               "--through-host; a .skl can also follow the model as a second input)");
        if (o.format == "bones" || o.format == "skls")
            return usage_error("--format " + o.format +
                               ": only for one .ogf, .dm or .object converted on the library's model (without "
                               "--through-host)");
    }
    // Folders go to the batch, which runs this program once per file.
    if (*convert && !library_path && is_batch(o.inputs, o.output)) {
        batch.inputs = o.inputs;
        batch.output = o.output;
        batch.yes = o.yes;
        batch.no = o.no;
        batch.answers = o.answers;
        batch.root = o.root;
        batch.plugins = o.plugins;
        batch.quiet = o.quiet;
        batch.through_host = o.through_host;
        batch.textures = o.textures.folder;
        batch.no_textures = o.textures.none;
        if (!o.format.empty()) {
            complain("--format names the format of one file; a folder conversion takes --to object|glb");
            return exit_usage;
        }
        return run_batch(batch);
    }
    if (*export_cmd || *convert) {
        std::string problem = export_name_problem(o.output, bool(*convert), library_path);
        if (!problem.empty())
            return usage_error("-o " + problem);
        if (o.output == standard_output && isatty(STDOUT_FILENO) == 1)
            return usage_error("-o - writes a binary file, not for a terminal: redirect it (> model.object) or "
                               "name a file");
    }
    if (*convert && !batch_only_options_given(*convert).empty()) {
        complain(batch_only_options_given(*convert) + ": only for a folder conversion (a folder among the inputs, or "
                                                      "an output folder)");
        return exit_usage;
    }
    // Every console line of the libraries, the program's own and the plug-ins', meets the filter.
    console_filter console(o.verbose ? verbosity::verbose : o.quiet ? verbosity::quiet : verbosity::normal);
    console_filter_installation console_installed(console);
    // A batch runs one worker per core: the library's steps in a worker (the plug-ins' too) stay
    // on its one thread.
    if (std::getenv(worker_variable) != nullptr)
        setenv(brakka::thread_variable, "1", 1);
    // A batch's worker of a run: each file as if the program had been started on it alone, on
    // the path it would take alone.
    if ((*convert || *import) && is_batch_run_worker()) {
        const std::vector<std::string>& named = *convert ? o.inputs : o.files;
        return run_batch_worker(named.front(), o.output, [&](const std::string& file, const std::string& output) {
            options each = o;
            (*convert ? each.inputs : each.files) = {file};
            each.output = output;
            stage_for_batch(output);
            cli_desktop desktop = make_desktop(each);
            desktop_installation installed(desktop);
            if (*convert && !each.through_host && library_convert_takes(each.inputs, each.output, each.format))
                return run_library_convert({file, each.motion_files, each.motion, each.output, each.format});
            return *convert ? run_convert(each, desktop) : run_import(each, desktop);
        });
    }
    // A batch's worker of one file.
    if ((*convert || *import) && !o.output.empty() && o.output != standard_output)
        stage_for_batch(o.output);
    if (library_path) {
        cli_desktop desktop = make_desktop(o);
        desktop_installation installed(desktop);
        auto convert_to = [&](const std::string& path) {
            return run_library_convert({o.inputs.front(), o.motion_files, o.motion, path, o.format});
        };
        if (o.output == standard_output)
            return through_private_file(o.format.empty() ? ".object" : "." + o.format, convert_to);
        remove_stale_staging(fs::absolute(o.output).parent_path());
        return convert_to(o.output);
    }

    // Every plug-in call, from the first CreatePlugIn on, meets the program's desktop.
    cli_desktop desktop = make_desktop(o);
    desktop_installation installed(desktop);
    for (const command& c : commands)
        if (*subcommand(c.name))
            return c.run(o, desktop, console);
    return exit_usage;
}
