// brakka: the headless host program. It loads the plug-ins as the modelling application would,
// keeps the host model in memory, answers the plug-ins' dialogs from its command line, and
// keeps models in glTF documents between runs.
//
// Exit status: 0 success, 1 a failed import or an unreadable/unwritable file, 2 a usage error.
// Commands and output are read by scripts; keep them stable.
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ascii_case.h"
#include "batch_convert.h"
#include "brakka_desktop.h"
#include "cli_desktop.h"
#include "cp1251.h"
#include "gltf_document.h"
#include "library_convert.h"
#include "model_json.h"
#include "model_motions.h"
#include "model_summary.h"
#include "ms_model.h"
#include "plugin_library.h"
#include "texture_options.h"
#include "windows.h"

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

int run_plugins(const options& o)
{
    fs::path folder = plugin_folder(o);
    std::vector<fs::path> files;
    try {
        files = plugin_files(folder);
    } catch (const fs::filesystem_error& e) {
        complain(folder.string() + ": cannot list the plug-in folder: " + e.code().message());
        return exit_failed;
    }
    size_t listed = 0;
    for (const fs::path& file : files) {
        std::string error;
        std::unique_ptr<loaded_plugin> p = loaded_plugin::load(file, error);
        if (!p) {
            complain(file.filename().string() + ": not a plug-in: " + error);
            continue;
        }
        std::cout << p->file_name() << '\t' << p->type() << '\t' << cp1251_to_utf8(p->title()) << '\n';
        ++listed;
    }
    std::cout << std::flush;
    if (listed == 0) {
        complain(no_plugin_message(folder));
        return exit_failed;
    }
    return exit_ok;
}

// The importer: the plug-in of type 129, looked for under its own name first.
std::unique_ptr<loaded_plugin> find_importer(const fs::path& folder)
{
    std::vector<fs::path> files;
    try {
        files = plugin_files(folder);
    } catch (const fs::filesystem_error& e) {
        complain(folder.string() + ": cannot list the plug-in folder: " + e.code().message());
        return nullptr;
    }
    std::stable_partition(files.begin(), files.end(), [](const fs::path& f) { return f.filename() == importer_file; });
    size_t loaded = 0;
    for (const fs::path& file : files) {
        std::string error;
        std::unique_ptr<loaded_plugin> p = loaded_plugin::load(file, error);
        if (!p) {
            complain(file.filename().string() + ": not a plug-in: " + error);
            continue;
        }
        ++loaded;
        if (p->type() == importer_type)
            return p;
    }
    std::string message = "no importer plug-in (type " + std::to_string(importer_type) + ") in " + folder.string();
    if (loaded == 0)
        message += ": " + no_plugin_message(folder);
    complain(message);
    return nullptr;
}

int write_output(const model& m, const std::string& path, const document_textures& textures,
                 const motion_list& motions = {})
{
    try {
        if (path != standard_output) {
            save_document(m, path, textures, motions);
            return exit_ok;
        }
        std::string bytes = write_document(m, document_format::glb, textures, motions);
        std::cout.write(bytes.data(), std::streamsize(bytes.size()));
        std::cout.flush();
        if (!std::cout) {
            complain("cannot write the document to standard output");
            return exit_failed;
        }
    } catch (const document_error& e) {
        complain(e.what());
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
    return cli_desktop(policy, std::move(answers), isatty(STDIN_FILENO) == 1, o.verbose);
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
    importer = find_importer(plugin_folder(o));
    return importer != nullptr;
}

std::string absolute_path(const std::string& file)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return (ec ? fs::path(file) : absolute.lexically_normal()).string();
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
            complain(e.what());
            complain(file + ": import failed");
            return false;
        }
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    desktop.set_open_path((ec ? fs::path(file) : absolute.lexically_normal()).string());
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
                 (o.verbose ? " (the importer returned " + std::to_string(result) + ")" : std::string()));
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
        try {
            m = load_document_noted(o.into, &extras.motions());
        } catch (const document_error& e) {
            complain(e.what());
            return exit_failed;
        }
    }
    std::unique_ptr<loaded_plugin> importer;
    if (!load_importer_for(o, files_for_importer(o, o.files), importer))
        return exit_failed;
    int status = exit_ok;
    for (const std::string& file : o.files)
        if (!import_one(o, desktop, m, importer.get(), file, o.through_host ? nullptr : &extras))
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
    if (!o.output.empty() &&
        write_output(m, o.output, load_document_textures(textures, folder), extras.motions()) != exit_ok)
        status = exit_failed;
    if (!free_model_at_exit)
        (void)owned.release();
    return status;
}

int run_show(const options& o)
{
    model m;
    motion_list motions;
    try {
        m = load_document_noted(o.document, &motions);
    } catch (const document_error& e) {
        complain(e.what());
        return exit_failed;
    }
    print_model(m, o.json, {}, motions);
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
        complain(o.json_file + ": not valid JSON: " + e.what());
        return exit_failed;
    }
    model m;
    try {
        m = from_json(parsed);
    } catch (const std::exception& e) {
        complain(o.json_file + ": not a host model: " + e.what());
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

// The plug-in of a type, looked for under its usual file name first.
std::unique_ptr<loaded_plugin> find_plugin(const fs::path& folder, int type, const char* usual_file)
{
    std::vector<fs::path> files;
    try {
        files = plugin_files(folder);
    } catch (const fs::filesystem_error& e) {
        complain(folder.string() + ": cannot list the plug-in folder: " + e.code().message());
        return nullptr;
    }
    std::stable_partition(files.begin(), files.end(), [&](const fs::path& f) { return f.filename() == usual_file; });
    for (const fs::path& file : files) {
        std::string error;
        std::unique_ptr<loaded_plugin> p = loaded_plugin::load(file, error);
        if (!p) {
            complain(file.filename().string() + ": not a plug-in: " + error);
            continue;
        }
        if (p->type() == type)
            return p;
    }
    complain("no plug-in of type " + std::to_string(type) + " in " + folder.string());
    return nullptr;
}

// Imports the files in order into the model; false (after saying which) when one fails.
// With in_full, an editable object is read in full by the program (see import_one); the
// motions are not looked at, since an export takes the model's timeline.
bool import_into(const options& o, cli_desktop& desktop, model& m, const std::vector<std::string>& files, bool in_full)
{
    std::unique_ptr<loaded_plugin> importer;
    if (!load_importer_for(o, in_full ? files_for_importer(o, files) : files, importer))
        return false;
    model_motions extras("", false);
    for (const std::string& file : files)
        if (!import_one(o, desktop, m, importer.get(), file, in_full ? &extras : nullptr))
            return false;
    return true;
}

// Runs the exporter on the model; its save dialog answers with the output path. On success
// the exporter has given the model back to the host (msModel_Destroy), which deletes it.
int export_model(const options& o, cli_desktop& desktop, std::unique_ptr<model> m)
{
    std::unique_ptr<loaded_plugin> exporter = find_plugin(plugin_folder(o), exporter_type, "pelkoExport.so");
    if (!exporter)
        return exit_failed;
    std::optional<unsigned> filter;
    if (o.format == "object")
        filter = 1;
    else if (o.format == "skl")
        filter = 2;
    desktop.set_save_path(absolute_path(o.output), filter);
    int result;
    try {
        result = exporter->plugin().execute(to_handle(m.get()));
    } catch (...) {
        complain(o.output + ": the exporter threw an exception");
        result = -1;
    }
    if (result != 0) {
        complain(o.output + ": nothing exported (the exporter returned " + std::to_string(result) +
                 "): the save was cancelled or the model could not be written; see the lines above");
        return exit_failed;
    }
    m.release();
    return exit_ok;
}

int run_export(const options& o, cli_desktop& desktop)
{
    std::unique_ptr<model> m;
    try {
        m = std::make_unique<model>(load_document_noted(o.document));
    } catch (const document_error& e) {
        complain(e.what());
        return exit_failed;
    }
    return export_model(o, desktop, std::move(m));
}

int run_convert(const options& o, cli_desktop& desktop)
{
    auto m = std::make_unique<model>();
    if (!import_into(o, desktop, *m, o.inputs, !o.through_host)) {
        complain(o.output + ": not written, since an import failed");
        return exit_failed;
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

int run_info(const options& o, cli_desktop& desktop)
{
    model m;
    if (is_document_name(o.document)) {
        try {
            m = load_document_noted(o.document);
        } catch (const document_error& e) {
            complain(e.what());
            return exit_failed;
        }
    } else if (!import_into(o, desktop, m, {o.document}, false)) {
        return exit_failed;
    }
    std::unique_ptr<loaded_plugin> tool = find_plugin(plugin_folder(o), info_type, "pelkoModelInfo.so");
    if (!tool)
        return exit_failed;
    try {
        tool->plugin().execute(to_handle(&m));
    } catch (...) {
        complain(o.document + ": the information tool threw an exception");
        return exit_failed;
    }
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
  message box is written to standard error with the answer given. Answers come from --yes,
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
  0 success; 1 an import failed (the remaining files are still imported, and the model is
  still printed and written) or a file could not be read or written; 2 a usage error.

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
and the model is still printed and written), 2 for a usage error.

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

const char* const export_footer =
    R"(The exporter's save dialog answers with OUT (as an absolute path), its filter the one OUT's
extension names (or --format when OUT has none; without either, the .object filter). A name
the exporter cannot dispatch is retried with the filter's extension appended. If OUT exists,
the overwrite question is answered by --yes, --no, the --answer list or the terminal; No
leaves the file as it was and ends with exit status 1. A failed export never leaves a partly
written file. Exit status 0 when the file was written, 1 otherwise, 2 for a usage error.

Examples:
  brakka export actor.glb -o actor.object
  brakka export walked.glb -o walk.skl --yes
  brakka convert model.ogf -o model.object
  brakka convert actor.ogf walk.skl -o walk.skl --answer no
)";

}  // namespace

int main(int argc, char** argv)
{
    options o;
    CLI::App app("brakka: runs the S.T.A.L.K.E.R. model plug-ins without their modelling application.", "brakka");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("brakka ") + BRAKKA_VERSION, "Print the program's version and exit");
    app.add_flag("-v,--verbose", o.verbose, "Also say what the program answered the plug-ins' dialogs");
    app.add_option("--root", o.root, "Folder the plug-ins take for the host program's own (its xray_path.ltx)")
        ->check(CLI::ExistingDirectory.description(""))
        ->type_name("DIR");
    app.add_option("--plugins", o.plugins, "Folder of the plug-ins (default: the program's folder)")
        ->check(CLI::ExistingDirectory.description(""))
        ->type_name("DIR");

    CLI::App* plugins = app.add_subcommand("plugins", "List the plug-ins: file name, type and title, tab-separated");

    CLI::App* import =
        app.add_subcommand("import", "Import files into a host model with the importer (type 129) and print the model");
    import->add_option("FILE", o.files, "Files to import, in order, into the same model")->required()->type_name("");
    import->add_option("--into", o.into, "Start from this document instead of an empty model")->type_name("DOC");
    CLI::Option* import_output =
        import->add_option("-o,--output", o.output, "Write the model to this document (.glb, .gltf, or - for stdout)")
            ->type_name("DOC");
    CLI::Option* yes = import->add_flag("--yes", o.yes, "Answer Yes to every question");
    CLI::Option* no = import->add_flag("--no", o.no, "Answer No to every question");
    CLI::Option* answer = import
                              ->add_option("--answer", o.answers,
                                           "Answer the questions in order (yes or no; repeat, or separate with commas)")
                              ->check(CLI::IsMember({"yes", "no"}, CLI::ignore_case).description(""))
                              ->type_name("yes|no")
                              ->delimiter(',')
                              ->type_size(1)
                              ->allow_extra_args(false);
    yes->excludes(no);
    yes->excludes(answer);
    no->excludes(answer);
    import->add_flag("--json", o.json, "Print the whole host model as JSON instead of the summary");
    add_texture_options(*import, o.textures);

    CLI::App* show = app.add_subcommand("show", "Print the summary (or the JSON) of a document");
    show->add_option("DOC", o.document, "The document")->required()->type_name("");
    show->add_flag("--json", o.json, "Print the whole host model as JSON");

    CLI::App* make = app.add_subcommand("make", "Build a document from the JSON form of a host model");
    make->add_option("JSON", o.json_file, "The JSON form, as `import --json` or `show --json` print it")
        ->required()
        ->type_name("");
    CLI::Option* make_output =
        make->add_option("-o,--output", o.output, "The document to write (.glb, .gltf, or - for stdout)")
            ->required()
            ->type_name("DOC");
    add_texture_options(*make, o.textures);

    CLI::App* export_cmd =
        app.add_subcommand("export", "Export a document's model with the exporter (type 2) to .object or .skl");
    export_cmd->add_option("DOC", o.document, "The document")->required()->type_name("");
    CLI::App* convert = app.add_subcommand(
        "convert",
        "Convert a game model or object on the library's model, or import files and export them, in one run");
    convert->add_option("FILE", o.inputs, "The model (or, through the host, files to import in order)")
        ->required()
        ->type_name("");
    export_cmd->add_option("-o,--output", o.output, "The file to write (.object or .skl)")
        ->required()
        ->type_name("OUT");
    export_cmd->add_option("--format", o.format, "The format when OUT has no extension")
        ->check(CLI::IsMember({"object", "skl"}).description(""))
        ->type_name("object|skl");
    convert->add_option("-o,--output", o.output, "The file to write (.object, .bones, .skls or .skl)")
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
    CLI::App* info = app.add_subcommand("info", "Print the information report (type 131) of a document or a file");
    info->add_option("TARGET", o.document, "A document (.glb, .gltf) or a file to import first")
        ->required()
        ->type_name("");
    for (CLI::App* sub : {export_cmd, convert, info}) {
        CLI::Option* y = sub->add_flag("--yes", o.yes, "Answer Yes to every question");
        CLI::Option* n = sub->add_flag("--no", o.no, "Answer No to every question");
        CLI::Option* a = sub->add_option("--answer", o.answers, "Answer the questions in order (yes or no)")
                             ->check(CLI::IsMember({"yes", "no"}, CLI::ignore_case).description(""))
                             ->type_name("yes|no")
                             ->delimiter(',')
                             ->type_size(1)
                             ->allow_extra_args(false);
        y->excludes(n);
        y->excludes(a);
        n->excludes(a);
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

    // Nothing asked: show what can be asked.
    if (argc < 2) {
        std::cerr << app.help() << std::flush;
        return exit_usage;
    }

    // CLI11 would only say that a command is missing; name the word it did not know.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--root" || arg == "--plugins") {
            ++i;
            continue;
        }
        if (arg.starts_with("-"))
            continue;
        if (arg != "plugins" && arg != "import" && arg != "show" && arg != "make" && arg != "export" &&
            arg != "convert" && arg != "info")
            return usage_error("unknown command \"" + std::string(arg) + "\"");
        break;
    }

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
    }

    // One model file goes onto the library's own model unless the host's path is asked for.
    const bool library_path = *convert && !o.through_host && library_convert_takes(o.inputs, o.output, o.format);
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
        batch.through_host = o.through_host;
        batch.textures = o.textures.folder;
        batch.no_textures = o.textures.none;
        if (!o.format.empty()) {
            complain("--format names the format of one file; a folder conversion takes --to object|glb");
            return exit_usage;
        }
        return run_batch(batch);
    }
    if (*convert && !batch_only_options_given(*convert).empty()) {
        complain(batch_only_options_given(*convert) + ": only for a folder conversion (a folder among the inputs, or "
                                                      "an output folder)");
        return exit_usage;
    }
    if (library_path) {
        batch_worker_test_hook(o.inputs);
        cli_desktop desktop = make_desktop(o);
        desktop_installation installed(desktop);
        return run_library_convert({o.inputs.front(), o.motion_files, o.motion, o.output, o.format});
    }

    if (*convert || *import)
        batch_worker_test_hook(*convert ? o.inputs : o.files);

    // Every plug-in call, from the first CreatePlugIn on, meets the program's desktop.
    cli_desktop desktop = make_desktop(o);
    desktop_installation installed(desktop);
    if (*plugins)
        return run_plugins(o);
    if (*import)
        return run_import(o, desktop);
    if (*show)
        return run_show(o);
    if (*export_cmd)
        return run_export(o, desktop);
    if (*convert)
        return run_convert(o, desktop);
    if (*info)
        return run_info(o, desktop);
    return run_make(o);
}
