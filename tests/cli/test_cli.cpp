// The brakka program, run as a user runs it: its command line, exit status and output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace fs = std::filesystem;
using brakka::temp_dir;

namespace {

// Has to be an absolute path: run() changes into the test's folder before starting the program, so
// a relative one would be looked up there.
const fs::path program = fs::path(BRAKKA_BIN_DIR) / "brakka";
const fs::path fake_plugins = fs::path(BRAKKA_FAKE_PLUGIN_DIR);

// The status starts at -1, a value no exit status can take, so a run that did not end normally
// cannot match an expected 0, 1 or 2.
struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps the text in single quotes for the shell, where every other character stands for itself. A
// quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty text becomes '', so an empty argument still reaches the program as an
// argument.
std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads the bytes unchanged, zeros included, so it serves for binary documents too. A file that
// cannot be opened reads as an empty string, the same as an empty file; a test that must tell them
// apart asks fs::exists.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held, so loops may reuse one name for each case. The folder must
// exist already, and a failed write is not reported here.
void write_file(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// GoogleTest builds a new fixture for each test, so what one test leaves in its folder cannot
// reach the next. Tests name their files relative to that folder on the command line, and through
// dir when they touch them directly.
class cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = folder.path();
        plugins = dir / "plugins";
        fs::create_directory(plugins);
        // The importer is copied alone into a folder of the test's own. Tests can then add other
        // files beside it, and the non-plug-in kept in the source folder does not show up unless a
        // test copies it.
        fs::copy_file(fake_plugins / "fake_importer.so", plugins / "fake_importer.so");
    }

    // Runs the program in the test's folder with standard input from /dev/null (not a terminal).
    run_result run(const std::vector<std::string>& args)
    {
        // Each path and argument goes through quoted(), so the shell splits or expands none of
        // them. After the cd, a plain name such as a.txt means the file in the test's folder.
        std::string command = "cd " + quoted(dir.string()) + " && " + quoted(program.string());
        for (const std::string& a : args)
            command += ' ' + quoted(a);
        // Both streams land in the test's folder under fixed names and are overwritten by the next
        // run. Tests must therefore not use stdout or stderr as file names of their own, and must
        // take what they need from the returned strings.
        command += " >" + quoted((dir / "stdout").string()) + " 2>" + quoted((dir / "stderr").string()) + " </dev/null";
        int raw = std::system(command.c_str());
        run_result r;
        // system() returns a wait status, not an exit code, hence the macros. A program killed by
        // a signal shows as -1, or as 128 plus the signal number when the shell reports it;
        // neither passes for 0, 1 or 2.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read_file(dir / "stdout");
        r.err = read_file(dir / "stderr");
        // A sanitizer report also ends in a failure status; never take it for a refusal.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        return r;
    }

    // An import with the test importer; the folder of plug-ins and the root are the test's own.
    run_result import(std::vector<std::string> args)
    {
        // Goes in front of the caller's arguments, so those fall after the command: {"a.txt",
        // "--json"} runs as --plugins P --root D import a.txt --json. The vector is taken by
        // value, so the caller's list stays as it was.
        args.insert(args.begin(), {"--plugins", plugins.string(), "--root", dir.string(), "import"});
        return run(args);
    }

    // Owns the folder for the length of the test; dir and plugins are only paths into it, filled
    // in by SetUp().
    temp_dir folder;
    fs::path dir;
    fs::path plugins;
};

// Accepts one JSON value and nothing after it. Anything else throws, which GoogleTest counts as a
// failure, so parsing a run's output also checks that no other text was mixed into it.
nlohmann::json parsed(const std::string& text)
{
    return nlohmann::json::parse(text);
}

// Every member that `part` names has the same value in `whole`.
void expect_contains(const nlohmann::json& whole, const nlohmann::json& part, const std::string& where = "")
{
    // Walks both values together, with `part` leading: members found only in `whole` are ignored,
    // so show may print more than the hand-written model states. `where` grows into a path such as
    // .meshes[0].name for the failure message. An ASSERT leaves only the current call, so the
    // other branches are still compared.
    if (part.is_object()) {
        ASSERT_TRUE(whole.is_object()) << where;
        for (auto it = part.begin(); it != part.end(); ++it) {
            // Must come before the lookup: operator[] on a const JSON object has no defined result
            // for a missing key.
            ASSERT_TRUE(whole.contains(it.key())) << where << "." << it.key();
            expect_contains(whole[it.key()], it.value(), where + "." + it.key());
        }
    } else if (part.is_array()) {
        ASSERT_TRUE(whole.is_array()) << where;
        // Arrays have to match in length, unlike objects. The check also keeps whole[i] within
        // bounds in the loop below.
        ASSERT_EQ(whole.size(), part.size()) << where;
        for (size_t i = 0; i < part.size(); ++i)
            expect_contains(whole[i], part[i], where + "[" + std::to_string(i) + "]");
    } else {
        // Numbers compare by value, so 1 in the hand-written text matches a printed 1.0. Likewise
        // -0.0 equals 0.0, so a lost sign would go unnoticed here.
        EXPECT_EQ(whole, part) << where;
    }
}

// A host model in its JSON form with bones, keys, comments, Cyrillic text and a negative zero.
const char* const hand_model = R"({
  "comment": "модель\r\nversion 4",
  "total_frames": 30,
  "current_frame": 2,
  "materials": [
    {"name": "кожа", "diffuse_texture": "act\\act_face", "comment": "shader=models\\model"}
  ],
  "meshes": [
    {
      "name": "head", "material": 0, "comment": "",
      "vertices": [
        {"position": [0.1, -0.0, 3.5], "texcoord": [0.25, 0.75], "bone": 0, "bones": [1, -1, -1], "weights": [70, 30, 0]},
        {"position": [1, 2, 3], "texcoord": [0, 1], "bone": -1, "bones": [-1, -1, -1], "weights": [0, 0, 0]},
        {"position": [1e-45, 3.4028235e38, -2.5], "texcoord": [0.5, 0.5], "bone": 1, "bones": [-1, -1, -1], "weights": [0, 0, 0]}
      ],
      "normals": [[0, 1, 0]],
      "triangles": [
        {"vertices": [2, 1, 0], "normals": [0, 0, 0], "smoothing_group": 1,
         "texcoords": [[0.5, 0.5], [0, 1], [0.25, 0.75]], "corner_normals": [[0, 1, 0], [0, 1, 0], [0, 1, 0]]}
      ]
    }
  ],
  "bones": [
    {"name": "bip01", "parent": "", "position": [0, 0.9, 0], "rotation": [-1.5707964, 0, 0], "comment": "корень",
     "position_keys": [], "rotation_keys": []},
    {"name": "bip01_head", "parent": "bip01", "position": [0.1, 0.2, 0.3], "rotation": [0, 0, 0], "comment": "",
     "position_keys": [{"frame": 0, "value": [0.1, 0.2, 0.3]}, {"frame": 29, "value": [0.1, 0.25, 0.3]}],
     "rotation_keys": [{"frame": 0, "value": [0, 0.5, -0.0]}]}
  ]
})";

}  // namespace

TEST_F(cli, usage_errors_exit_2_with_a_message)
{
    // None of the files named here exist. A missing file gives status 1 elsewhere, so the 2
    // expected of each case shows that the command line is judged before any file is opened. The
    // last case is refused because the document and the JSON would both go to standard output.
    std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--frobnicate", "plugins"},
        {"import"},
        {"import", "a.txt", "--frobnicate"},
        {"import", "a.txt", "--answer", "maybe"},
        {"import", "a.txt", "--answer"},
        {"import", "a.txt", "--yes", "--no"},
        {"import", "a.txt", "--yes", "--answer", "no"},
        {"import", "a.txt", "-o"},
        {"show"},
        {"show", "a.glb", "b.glb"},
        {"make", "model.json"},
        {"make"},
        {"--root", (dir / "missing").string(), "plugins"},
        {"--plugins", (dir / "missing").string(), "plugins"},
        {"plugins", "extra"},
        {"import", "a.txt", "-o", "-", "--json"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += a + ' ';
        run_result r = run(args);
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find("brakka: "), std::string::npos) << shown;
        // Standard output stays empty on a usage error, so a pipeline reading it never takes the
        // message for a result.
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST_F(cli, help_explains_the_commands_with_examples)
{
    // Help that was asked for is a success and goes to standard output. The same program started
    // with no arguments prints its usage to standard error and exits with 2.
    run_result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"plugins", "import", "show", "make", "--root", "--plugins", "xray_path.ltx", "Examples"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    r = run({"import", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"--into", "--answer", "--yes", "--no", "--json", "-o"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(cli, make_then_show_gives_back_the_json)
{
    write_file(dir / "hand.json", hand_model);
    for (const char* name : {"a.glb", "a.gltf"}) {
        SCOPED_TRACE(name);
        run_result made = run({"make", "hand.json", "-o", name});
        ASSERT_EQ(made.status, 0) << made.err;
        run_result shown = run({"show", name, "--json"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        nlohmann::json back = parsed(shown.out);
        // Both sides are parsed as doubles, so the printed numbers must be in short form: a 0.1
        // held as a float and printed as 0.10000000149 would not equal the 0.1 of the hand-written
        // model. The same holds for the extremes 1e-45 and 3.4028235e38.
        expect_contains(back, parsed(hand_model));
        // The sign needs its own check, since expect_contains() takes -0.0 and 0.0 as equal. One
        // negative zero sits in a vertex position and the other in a rotation key, so both kinds
        // of data are covered.
        EXPECT_TRUE(std::signbit(back["meshes"][0]["vertices"][0]["position"][1].get<double>()));
        EXPECT_TRUE(std::signbit(back["bones"][1]["rotation_keys"][0]["value"][2].get<double>()));

        // What show prints, make takes: the second round gives the same text.
        write_file(dir / "shown.json", shown.out);
        ASSERT_EQ(run({"make", "shown.json", "-o", "again.glb"}).status, 0);
        EXPECT_EQ(run({"show", "again.glb", "--json"}).out, shown.out);
    }
    // The name's ending chooses the form: a .gltf is JSON text and opens with a brace, a .glb is
    // binary and opens with the magic glTF.
    EXPECT_EQ(read_file(dir / "a.gltf").substr(0, 1), "{");
    EXPECT_EQ(read_file(dir / "a.glb").substr(0, 4), "glTF");
    // The form a document is stored in must not show in its summary.
    EXPECT_EQ(run({"show", "a.glb"}).out, run({"show", "a.gltf"}).out);
}

TEST_F(cli, show_prints_a_summary)
{
    write_file(dir / "hand.json", hand_model);
    ASSERT_EQ(run({"make", "hand.json", "-o", "a.glb"}).status, 0);
    run_result r = run({"show", "a.glb"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole text is compared, so any change of wording or spacing in the summary has to be
    // made here too. The model has counts of zero, one and two, which covers "1 rotation key"
    // beside "0 rotation keys". The texture name shows one backslash: JSON's escape is undone on
    // reading and not put back.
    EXPECT_EQ(r.out, "meshes: 1\n"
                     "  0 \"head\": 3 vertices, 1 triangle, material 0\n"
                     "materials: 1\n"
                     "  0 \"кожа\": texture \"act\\act_face\"\n"
                     "bones: 2\n"
                     "  0 \"bip01\": 0 position keys, 0 rotation keys\n"
                     "  1 \"bip01_head\" (parent \"bip01\"): 2 position keys, 1 rotation key\n"
                     "frames: 30 (current 2)\n");
}

TEST_F(cli, damaged_and_foreign_documents_are_refused)
{
    write_file(dir / "hand.json", hand_model);
    ASSERT_EQ(run({"make", "hand.json", "-o", "good.glb"}).status, 0);
    std::string good = read_file(dir / "good.glb");
    // The first half keeps the header, so the file is still recognised as a binary document, but
    // the length stated there exceeds what is left. That is why the reason is "truncated" and not
    // "not a glTF document".
    write_file(dir / "cut.glb", good.substr(0, good.size() / 2));
    // A document of another tool is read from its scene, here one of lines, which it refuses.
    write_file(dir / "foreign.gltf", R"({"asset": {"version": "2.0", "generator": "elsewhere"},
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "mode": 1}]}],
        "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}]})");
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the E of ELF would become part of the escape.
    write_file(dir / "garbage.glb", "\x7f"
                                    "ELF garbage that is no document at all");
    write_file(dir / "empty.glb", "");
    struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"cut.glb", "truncated"},
        {"foreign.gltf", "a primitive of lines; only triangles are read"},
        {"garbage.glb", "not a glTF document"},
        {"empty.glb", "empty"},
        {"missing.glb", "cannot open"},
    };
    for (const auto& c : cases) {
        run_result r = run({"show", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        // The message must name the file as well as the reason, so a user who passes several names
        // can tell which one is at fault.
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.file;
        // A document that cannot be read cannot be imported into either.
        r = import({"a.txt", "--into", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
    }
}

TEST_F(cli, make_refuses_what_is_not_a_host_model)
{
    // Three stages of refusal: well-formed JSON of the wrong shape, JSON cut short, and brackets
    // nested beyond the limit. The nested text is never closed either, so the depth has to be
    // noticed on the way down, before the missing end could be reported as invalid JSON.
    struct {
        const char* json;
        const char* reason;
    } cases[] = {
        {"{\"meshes\": 5}", "not a host model"},
        {"{\"meshes\": [", "not valid JSON"},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
         "nested too deeply"},
    };
    for (const auto& c : cases) {
        write_file(dir / "bad.json", c.json);
        run_result r = run({"make", "bad.json", "-o", "bad.glb"});
        EXPECT_EQ(r.status, 1) << c.json;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // A refused model leaves no output file, not even an empty one.
        EXPECT_FALSE(fs::exists(dir / "bad.glb"));
    }
    // A missing input is a failure of the work, status 1, and not a usage error: the command line
    // itself is well formed.
    EXPECT_EQ(run({"make", "missing.json", "-o", "bad.glb"}).status, 1);
}

TEST_F(cli, plugins_lists_plugins_and_skips_other_files)
{
    // Four neighbours of the real plug-in, in two groups. A real library that is no plug-in and a
    // .so that is no library are both reported; notes.txt and the program's own msModelLib.so are
    // passed over without a word.
    fs::copy_file(fake_plugins / "not_a_plugin.so", plugins / "not_a_plugin.so");
    write_file(plugins / "garbage.so", "not a shared library");
    write_file(plugins / "notes.txt", "not a plug-in either, but not even a candidate");
    fs::copy_file(fs::path(BRAKKA_BIN_DIR) / "msModelLib.so", plugins / "msModelLib.so");
    run_result r = run({"plugins", "--plugins", plugins.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output holds the plug-ins alone, one per line with tabs between the fields, so
    // scripts can read it. Complaints about the other files go to standard error and do not change
    // the status.
    EXPECT_EQ(r.out, "fake_importer.so\t129\tTest importer (ТЕСТ)\n");
    EXPECT_NE(r.err.find("not_a_plugin.so: not a plug-in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("garbage.so: not a plug-in"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("msModelLib"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("notes.txt"), std::string::npos) << r.err;
}

TEST_F(cli, plugins_in_the_program_folder_leave_out_the_programs_own_libraries)
{
    // No --plugins here, so the program looks in its default folder and not in the fixture's. Its
    // own libraries must appear neither as plug-ins nor among the complaints.
    run_result r = run({"--root", dir.string(), "plugins"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("not a plug-in"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("msModelLib"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libbrakka_platform"), std::string::npos) << r.out;
}

TEST_F(cli, import_answers_dialogs_and_questions_from_the_command_line)
{
    // The test importer makes one vertex per character, so files of 6, 3 and 9 characters give
    // meshes that can be told apart by size.
    write_file(dir / "a.txt", "abcdef");
    write_file(dir / "b.txt", "abc");
    write_file(dir / "c.txt", "abcdefghi");
    // Answers are used up in order, one per question. --answer may be repeated, a value may hold
    // several separated by commas, and case does not matter: "yes" then "NO,yes" gives yes, no,
    // yes for the three files.
    run_result r = import({"-v", "a.txt", "b.txt", "c.txt", "--answer", "yes", "--answer", "NO,yes", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json m = parsed(r.out);
    ASSERT_EQ(m["meshes"].size(), 3u);
    const char* names[] = {"a.txt", "b.txt", "c.txt"};
    const char* answers[] = {"yes", "no", "yes"};
    size_t counts[] = {6, 3, 9};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m["meshes"][i]["name"], names[i]);
        // The importer stores the answer it received as the mesh's comment, which shows that the
        // reply reached the plug-in and was not merely printed.
        EXPECT_EQ(m["meshes"][i]["comment"], answers[i]);
        EXPECT_EQ(m["meshes"][i]["vertices"].size(), counts[i]);
    }
    // The open dialog answered each file as an absolute path.
    EXPECT_NE(r.err.find("open dialog -> " + (dir / "b.txt").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brakka: message box \"Test importer\": Конвертировать? -> No"), std::string::npos) << r.err;

    // After the scripted answers, with no terminal, every question gets No.
    r = import({"a.txt", "b.txt", "--answer", "yes", "--json"});
    // One scripted answer for two questions: the first file used it up, so the second is the one
    // to look at. With --yes in the next run the same mesh gets yes, since that option answers
    // every question.
    EXPECT_EQ(parsed(r.out)["meshes"][1]["comment"], "no");
    r = import({"a.txt", "b.txt", "--yes", "--json"});
    EXPECT_EQ(parsed(r.out)["meshes"][1]["comment"], "yes");
    r = import({"a.txt", "--no", "--json"});
    EXPECT_EQ(parsed(r.out)["meshes"][0]["comment"], "no");
}

TEST_F(cli, an_ok_only_box_takes_no_scripted_answer)
{
    // This content makes the test importer show a box with only an OK button before it asks its
    // question.
    write_file(dir / "n.txt", "notice");
    run_result r = import({"n.txt", "--answer", "yes", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Had the OK box used up the one scripted answer, the question after it would have fallen back
    // to No and the comment would read "no".
    EXPECT_EQ(parsed(r.out)["meshes"][0]["comment"], "yes");
    EXPECT_NE(r.err.find("message box \"Test importer\": notice -> OK"), std::string::npos) << r.err;
}

TEST_F(cli, a_failed_import_exits_1_and_the_model_is_still_shown_but_not_written)
{
    write_file(dir / "a.txt", "abc");
    write_file(dir / "fail.txt", "abcdef");
    write_file(dir / "c.txt", "abcdefghi");
    // A failure in the middle does not stop the run, and the success of the last file does not
    // hide it: the status is still 1.
    run_result r = import({"a.txt", "fail.txt", "missing.txt", "c.txt", "--json", "-o", "out.glb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("fail.txt: import failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.txt: import failed"), std::string::npos) << r.err;
    nlohmann::json m = parsed(r.out);
    // What the failed execute added stays; the missing file added nothing; the last still ran.
    ASSERT_EQ(m["meshes"].size(), 3u);
    EXPECT_EQ(m["meshes"][1]["name"], "fail.txt");
    EXPECT_EQ(m["meshes"][2]["name"], "c.txt");

    // A document would pass for the whole model later: none is written, not even over an old one.
    EXPECT_FALSE(fs::exists(dir / "out.glb"));
    EXPECT_NE(r.err.find("out.glb: not written, since an import failed"), std::string::npos) << r.err;
    // A good import first puts a real document under this name, so that the comparison below can
    // show the failed run left it byte for byte as it was.
    ASSERT_EQ(import({"a.txt", "-o", "out.glb"}).status, 0);
    const std::string before = read_file(dir / "out.glb");
    EXPECT_EQ(import({"a.txt", "fail.txt", "-o", "out.glb"}).status, 1);
    EXPECT_EQ(read_file(dir / "out.glb"), before);

    r = import({"fail.txt"});
    EXPECT_EQ(r.status, 1);
    // Without --json the summary is printed after a failure too. Ten characters are exactly
    // "meshes: 1\n", which counts the mesh the failed import left behind.
    EXPECT_EQ(r.out.substr(0, 10), "meshes: 1\n");
}

TEST_F(cli, import_into_a_document_adds_to_its_model)
{
    write_file(dir / "a.txt", "abc");
    write_file(dir / "b.txt", "abcdef");
    ASSERT_EQ(import({"a.txt", "-o", "one.gltf"}).status, 0);
    run_result r = import({"b.txt", "--into", "one.gltf", "-o", "two.glb"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares only the part before the materials. The mesh from the document keeps index 0 and
    // the imported one follows it, so indices already in use stay valid.
    EXPECT_EQ(r.out.substr(0, r.out.find("materials")), "meshes: 2\n"
                                                        "  0 \"a.txt\": 3 vertices, 1 triangle, no material\n"
                                                        "  1 \"b.txt\": 6 vertices, 2 triangles, no material\n");
    // The summary an import prints must match what show says of the document it wrote, so nothing
    // is lost between the model in memory and the file.
    EXPECT_EQ(run({"show", "two.glb"}).out, r.out);
}

TEST_F(cli, root_names_the_folder_the_plugins_take_for_the_programs_own)
{
    write_file(dir / "a.txt", "abc");
    fs::path root = dir / "project";
    fs::create_directory(root);
    // --root stands after the command here, while import() puts it before; both places are
    // accepted.
    run_result r = run({"--plugins", plugins.string(), "import", "a.txt", "--root", root.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The test importer records the program path it is given as the model's comment. With --root
    // that path is the root plus "brakka", although this folder is empty and holds no such file.
    EXPECT_EQ(parsed(r.out)["comment"], (root / "brakka").string());

    r = run({"--plugins", plugins.string(), "import", "a.txt", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without --root the plug-in sees the real program. fs::equivalent asks whether both paths
    // lead to the same file, so a link or another spelling of the path does not matter.
    EXPECT_TRUE(fs::equivalent(parsed(r.out)["comment"].get<std::string>(), program));
}

TEST_F(cli, import_without_an_importer_fails)
{
    write_file(dir / "a.txt", "abc");
    // The folder exists but is empty, which gives status 1; a folder that does not exist is a
    // usage error with status 2.
    fs::path empty = dir / "empty";
    fs::create_directory(empty);
    run_result r = run({"--plugins", empty.string(), "import", "a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no importer plug-in"), std::string::npos) << r.err;
}

TEST_F(cli, no_arguments_print_the_usage_and_exit_2)
{
    // The usage text goes to standard error here, since nobody asked for it; output meant for a
    // pipe stays empty.
    run_result r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    for (const char* word : {"Usage:", "plugins", "import", "show", "make", "--help"})
        EXPECT_NE(r.err.find(word), std::string::npos) << word << "\n" << r.err;
}

TEST_F(cli, version_prints_the_project_version)
{
    // The first element names its type so that the list has one; the second is then converted to
    // it. The second case shows that --version wins over a command after it: no plug-in is listed
    // and nothing is complained about.
    for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"--version", "plugins"}}) {
        run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("brakka ") + BRAKKA_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(cli, a_document_name_ends_in_glb_or_gltf)
{
    write_file(dir / "hand.json", hand_model);
    write_file(dir / "a.txt", "abc");
    // Only the last ending counts and case is ignored: m.GLB passes, while m.glb.bak and m.gltfx
    // do not. The empty name checks that an -o with nothing in it is refused and not taken as
    // absent.
    struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"m.glb", true}, {"m.GLB", true},      {"m.Gltf", true},   {"m.obj", false},
        {"m", false},    {"m.glb.bak", false}, {"m.gltfx", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both commands that write a document have to apply the same rule.
        for (bool importing : {false, true}) {
            run_result r = importing ? import({"a.txt", "-o", c.name}) : run({"make", "hand.json", "-o", c.name});
            if (c.accepted) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(fs::exists(dir / c.name));
                // Removed because the import round uses the same name: a file left by make would
                // satisfy the existence check even if import wrote nothing.
                fs::remove(dir / c.name);
                continue;
            }
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(".glb"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(".gltf"), std::string::npos) << r.err;
            // Refused before any work: nothing imported, nothing printed, nothing written.
            EXPECT_EQ(r.out, "");
            // With an empty name dir / c.name is the test's folder itself, which exists, so the
            // check would fail for the wrong reason.
            if (*c.name) {
                EXPECT_FALSE(fs::exists(dir / c.name));
            }
        }
    }
}

TEST_F(cli, dash_writes_the_binary_document_to_standard_output)
{
    write_file(dir / "hand.json", hand_model);
    run_result made = run({"make", "hand.json", "-o", "-"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out.substr(0, 4), "glTF");
    write_file(dir / "piped.glb", made.out);
    ASSERT_EQ(run({"make", "hand.json", "-o", "file.glb"}).status, 0);
    // The bytes must be the same whether they go to a file or to standard output, which also rules
    // out stray text before or after the document.
    EXPECT_EQ(made.out, read_file(dir / "file.glb"));

    // An import writes only the document there; its summary would spoil it.
    write_file(dir / "a.txt", "abc");
    run_result imported = import({"a.txt", "-o", "-"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    write_file(dir / "imported.glb", imported.out);
    // Reading the captured output back shows that it is a complete document and not merely one
    // that starts correctly.
    run_result shown = run({"show", "imported.glb"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.substr(0, 10), "meshes: 1\n");
}

TEST_F(cli, a_text_document_keeps_its_data_inside)
{
    write_file(dir / "hand.json", hand_model);
    ASSERT_EQ(run({"make", "hand.json", "-o", "a.gltf"}).status, 0);
    nlohmann::json gltf = parsed(read_file(dir / "a.gltf"));
    EXPECT_EQ(gltf["asset"]["version"], "2.0");
    EXPECT_FALSE(gltf.contains("images"));
    // rfind() with position 0 can match only at the start, so this is a test for the prefix. A
    // buffer without a uri gives the empty string and fails as well. The dump is cut to 200
    // characters because the embedded data would flood the message.
    for (const auto& buffer : gltf.value("buffers", nlohmann::json::array()))
        EXPECT_EQ(buffer.value("uri", "").rfind("data:", 0), 0u) << buffer.dump().substr(0, 200);
    // Moved elsewhere alone, it still reads.
    fs::create_directory(dir / "elsewhere");
    fs::rename(dir / "a.gltf", dir / "elsewhere" / "a.gltf");
    run_result shown = run({"show", "elsewhere/a.gltf", "--json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    expect_contains(parsed(shown.out), parsed(hand_model));
}

TEST_F(cli, dialog_narration_only_with_verbose)
{
    write_file(dir / "a.txt", "abc");
    struct {
        std::vector<std::string> args;
        bool narrated;
    } cases[] = {
        {{"a.txt"}, false},
        {{"-v", "a.txt"}, true},
        {{"a.txt", "--verbose"}, true},
    };
    for (const auto& c : cases) {
        run_result r = import(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Compares presence with the expected flag, so the quiet case fails if the line appears,
        // just as the verbose ones fail if it is missing. The option works before and after the
        // file name.
        EXPECT_EQ(r.err.find("open dialog -> " + (dir / "a.txt").string()) != std::string::npos, c.narrated) << r.err;
        // The plug-in's own message boxes are shown either way.
        EXPECT_NE(r.err.find("message box \"Test importer\""), std::string::npos) << r.err;
    }
    write_file(dir / "fail.txt", "abc");
    // The line break right after "failed" is part of the check: it proves that the plain message
    // ends there, while the verbose one goes on with the importer's return value.
    EXPECT_NE(import({"fail.txt"}).err.find("brakka: fail.txt: import failed\n"), std::string::npos);
    EXPECT_NE(import({"fail.txt", "-v"}).err.find("brakka: fail.txt: import failed (the importer returned -1)\n"),
              std::string::npos);
}

TEST_F(cli, make_refuses_a_model_the_host_could_not_hold_and_names_the_value)
{
    // Each path leads to the value at fault, counting from 0. In the first case b and c are in
    // order and only d, bones[3], names an unknown parent. The next two name a later bone and the
    // bone itself. With two vertices the indices 0 and 1 exist, so the third corner, index 2, is
    // refused; with one material, index 1 is.
    struct {
        const char* json;
        const char* path;
    } cases[] = {
        {R"({"bones": [{"name": "a"}, {"name": "b"}, {"name": "c", "parent": "b"}, {"name": "d", "parent": "x"}]})",
         "bones[3].parent"},
        {R"({"bones": [{"name": "child", "parent": "later"}, {"name": "later"}]})", "bones[0].parent"},
        {R"({"bones": [{"name": "self", "parent": "self"}]})", "bones[0].parent"},
        {R"({"meshes": [{"vertices": [{}, {}], "triangles": [{"vertices": [0, 1, 2]}]}]})",
         "meshes[0].triangles[0].vertices[2]"},
        {R"({"materials": [{}], "meshes": [{"material": 1}]})", "meshes[0].material"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        write_file(dir / "bad.json", c.json);
        run_result r = run({"make", "bad.json", "-o", "bad.glb"});
        EXPECT_EQ(r.status, 1);
        // The colon after the path makes sure that it ends there and is followed by an
        // explanation.
        EXPECT_NE(r.err.find("bad.json: not a host model: " + std::string(c.path) + ": "), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "bad.glb"));
    }
    // Parents before their children, in any branching, are what the host holds.
    write_file(dir / "good.json",
               R"({"bones": [{"name": "a"}, {"name": "b", "parent": "a"}, {"name": "c", "parent": "a"},
                             {"name": "d", "parent": "c"}]})");
    run_result r = run({"make", "good.json", "-o", "good.glb"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(cli, a_plugin_folder_without_plugins_is_an_error_that_says_so)
{
    fs::path empty = dir / "empty";
    fs::create_directory(empty);
    fs::path junk = dir / "junk";
    fs::create_directory(junk);
    write_file(junk / "garbage.so", "not a shared library");
    fs::copy_file(fake_plugins / "not_a_plugin.so", junk / "not_a_plugin.so");
    write_file(dir / "a.txt", "abc");
    // An empty folder and one holding only unusable files must end alike, for both commands.
    // Without this, a mistyped but existing folder would look like a program that simply has
    // nothing to list.
    for (const fs::path& folder : {empty, junk}) {
        SCOPED_TRACE(folder.string());
        for (const char* command : {"plugins", "import"}) {
            std::vector<std::string> args = {"--plugins", folder.string(), command};
            if (std::string(command) == "import")
                args.push_back("a.txt");
            run_result r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(folder.string() + " holds no plug-in"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(cli, dash_will_not_write_a_binary_document_to_a_terminal)
{
    write_file(dir / "hand.json", hand_model);
    // script(1) runs the program with a terminal for its standard output.
    std::string inner = quoted(program.string()) + " make hand.json -o -";
    // The inner command is quoted twice because two shells read it: the one system() starts and
    // the one script starts. The leading :: keeps argument-dependent lookup from choosing
    // std::quoted, which fits a non-const std::string better. Of the options, -e passes on the
    // program's exit status and -c gives the command; the typescript goes to /dev/null, while the
    // terminal's output is caught in a file.
    std::string command = "cd " + quoted(dir.string()) + " && script -qec " + ::quoted(inner) + " /dev/null >" +
                          quoted((dir / "terminal").string()) + " 2>&1 </dev/null";
    int raw = std::system(command.c_str());
    // Fatal, because WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    std::string shown = read_file(dir / "terminal");
    EXPECT_NE(shown.find("not for a terminal"), std::string::npos) << shown;
    // The magic at the start of every binary document must not appear, so the refusal came before
    // any of it was written.
    EXPECT_EQ(shown.find("glTF"), std::string::npos) << shown;
}
