// What `-o` of export and convert means, and what a user reads when a save or a load fails:
// the program run as a user runs it, on models made in code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ogf_fixtures.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_object.h"

using namespace brakka;

namespace {

const std::string program = std::string(BRAKKA_BIN_DIR) + "/brakka";

class cli_messages : public program_test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.write("xray_path.ltx", std::string("$logs$ = true| false| $fs_root$| logs\\\r\n")));
        ASSERT_TRUE(dir.write("model.ogf", sample_ogf4_static()));
    }
    // The last line the program wrote to standard error.
    static std::string last_line(const std::string& err)
    {
        std::string text = err.ends_with('\n') ? err.substr(0, err.size() - 1) : err;
        return text.substr(text.rfind('\n') + 1);
    }
};

TEST_F(cli_messages, an_output_name_means_what_it_says)
{
    ASSERT_EQ(brakka({"import", "model.ogf", "-o", "model.glb"}).status, 0);
    const std::vector<uint8_t> document = dir.read("model.glb");
    ASSERT_EQ(brakka({"convert", "model.ogf", "-o", "model.object"}).status, 0);
    const std::vector<uint8_t> object = dir.read("model.object");
    ASSERT_FALSE(object.empty());

    // Names of a format the command does not write: a usage error before any work.
    struct refused {
        std::vector<std::string> args;
        const char* listed;
    };
    const refused rows[] = {
        {{"export", "model.glb", "-o", "x.obj"}, "export writes .object (editable object), .skl (skeletal motion)"},
        {{"export", "model.glb", "-o", "x.glb"}, "a document is written by import -o or convert -o"},
        {{"export", "model.glb", "-o", "g.txt", "--format", "skl"}, "export writes .object"},
        {{"convert", "model.ogf", "-o", "x.obj"}, ".glb (binary glTF document), .gltf (text glTF document)"},
    };
    for (const refused& row : rows) {
        SCOPED_TRACE(row.args[3]);
        run_result r = brakka(row.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(row.listed), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists(row.args[3]));
        EXPECT_FALSE(dir.exists(row.args[3] + ".object"));
    }

    // convert writes a document as import does; the same model either way.
    run_result r = brakka({"convert", "model.ogf", "-o", "converted.glb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("converted.glb"), document);
    EXPECT_FALSE(dir.exists("converted.glb.object"));
    r = brakka({"convert", "model.ogf", "-o", "converted.gltf"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(brakka({"show", "converted.gltf"}).out, brakka({"show", "model.glb"}).out);

    // - is standard output, with the bytes the file would hold; a name without an extension
    // still gets the format's.
    r = brakka({"convert", "model.ogf", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), object);
    EXPECT_FALSE(dir.exists("-.object"));
    ASSERT_EQ(brakka({"export", "model.glb", "-o", "exported.object"}).status, 0);
    const std::vector<uint8_t> exported = dir.read("exported.object");
    r = brakka({"export", "model.glb", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), exported);
    r = brakka({"convert", "model.ogf", "-o", "-", "--through-host"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), exported);
    ASSERT_EQ(brakka({"export", "model.glb", "-o", "plain"}).status, 0);
    EXPECT_EQ(dir.read("plain.object"), exported);
    // The library's own formats are for its path only.
    r = brakka({"convert", "model.ogf", "-o", "x.bones", "--through-host"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(".bones is written on the library's model only"), std::string::npos) << r.err;
}

// What a killed save left beside its target (its temporary name carries its process id) goes
// when a later run writes into that folder, whichever path writes; a running process's stays.
TEST_F(cli_messages, a_single_save_clears_what_killed_saves_left)
{
    // Linux hands out no process id above 2^22.
    const std::string dead = "8388608";
    const std::string live = std::to_string(getpid());
    struct row {
        std::vector<std::string> args;
        const char* folder;
    };
    const row rows[] = {
        {{"convert", "model.ogf", "-o", "a/model.object"}, "a"},
        {{"convert", "model.ogf", "-o", "b/model.object", "--through-host"}, "b"},
        {{"import", "model.ogf", "-o", "c/model.glb"}, "c"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        const std::string folder = r.folder;
        ASSERT_TRUE(dir.write(folder + "/model.object.~" + dead + "-0.tmp", std::string("cut")));
        ASSERT_TRUE(dir.write(folder + "/other.glb.~" + dead + "-3.tmp", std::string("cut")));
        ASSERT_TRUE(dir.write(folder + "/model.object.~" + live + "-0.tmp", std::string("mine")));
        run_result result = brakka(r.args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_FALSE(dir.exists(folder + "/model.object.~" + dead + "-0.tmp"));
        EXPECT_FALSE(dir.exists(folder + "/other.glb.~" + dead + "-3.tmp"));
        EXPECT_TRUE(dir.exists(folder + "/model.object.~" + live + "-0.tmp"));
    }
}

TEST_F(cli_messages, a_failed_save_says_the_systems_reason)
{
    ASSERT_TRUE(dir.write("afile", std::string("not a folder")));
    // Through the host the save dialog refuses the name; the library's path tries and fails.
    run_result r = brakka({"convert", "model.ogf", "-o", "afile/model.object", "--through-host"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(last_line(r.err).find(dir.file("afile") + " is a file, not a folder"), std::string::npos) << r.err;
    r = brakka({"convert", "model.ogf", "-o", "afile/model.object"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(last_line(r.err).find(dir.file("afile") + " is a file, so nothing can be written below it"),
              std::string::npos)
        << r.err;

    // The exporter tries, and the system refuses: its reason is on the last line, which also
    // says that the exporter's second try means nothing for a name that has its extension.
    r = brakka({"convert", "model.ogf", "-o", "/proc/brakka-test.object", "--through-host"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Extension not found! Try export to /proc/brakka-test.object"), std::string::npos) << r.err;
    std::string last = last_line(r.err);
    EXPECT_NE(last.find("nothing exported"), std::string::npos) << r.err;
    EXPECT_NE(last.find("cannot create /proc/brakka-test.object: "), std::string::npos) << r.err;
    EXPECT_NE(last.find("means nothing here, since the name already ends in .object"), std::string::npos) << r.err;
    r = brakka({"convert", "model.ogf", "-o", "/proc/brakka-test.object"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(last_line(r.err).find("cannot create /proc/brakka-test.object: "), std::string::npos) << r.err;
}

TEST_F(cli_messages, a_read_only_folder_is_named_with_its_reason)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "run as root, which may write into any folder";
    ASSERT_TRUE(dir.write("locked/keep", std::string("x")));
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
    for (const char* path : {"--through-host", "--no"}) {
        SCOPED_TRACE(path);
        run_result r = brakka({"convert", "model.ogf", "-o", "locked/model.object", path});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(last_line(r.err).find(std::strerror(EACCES)), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("locked/model.object"));
    }
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The terminal gets what a user needs; -v every line of the plug-ins' console, -q failures
// only; the log files every line whatever is shown; standard output stays.
TEST_F(cli_messages, quiet_by_default_everything_with_v_failures_only_with_q)
{
    run_result r = brakka({"import", "model.ogf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string summary = r.out;
    EXPECT_NE(
        read_text_file(dir.file("logs/pelkoImport.log")).find("brakka: log started (console and pelkoImport.log)\r\n"),
        std::string::npos);
    r = brakka({"-v", "import", "model.ogf"});
    EXPECT_NE(r.err.find("brakka: log started (console and pelkoImport.log)\n"), std::string::npos) << r.err;
    r = brakka({"-q", "import", "model.ogf"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, summary);
    r = brakka({"-q", "-v", "import", "model.ogf"});
    EXPECT_EQ(r.status, 2) << r.err;
    // A quiet batch says only how it went.
    ASSERT_TRUE(dir.write("in/a.ogf", sample_ogf4_static()));
    r = brakka({"-q", "convert", "in", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find(" in ")), "brakka: 1 converted, 0 skipped (up to date), 0 failed,");
    EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;

    // The information report once, on standard output; the shell call only with -v.
    r = brakka({"info", "model.ogf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string heading = "~~~ Materials ~~~";
    ASSERT_NE(read_text_file(dir.file("logs/pelkoInfo.log")).find(heading), std::string::npos);
    EXPECT_EQ(count_of(r.out, heading), 1u) << r.out;
    EXPECT_EQ(r.err, "");
    r = brakka({"-v", "info", "model.ogf"});
    EXPECT_NE(r.err.find("brakka: shell open "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pelkoInfo.log"), std::string::npos) << r.err;
}

// Plain bad input is a damaged file to the user, with the reader's own reason; the check's
// source position is for the log file and -v.
TEST_F(cli_messages, bad_input_reads_as_a_damaged_file_not_as_a_crash)
{
    ASSERT_TRUE(dir.write("picture.ogf", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    std::vector<uint8_t> cut = sample_ogf4_static();
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(dir.write("cut.ogf", cut));
    for (const char* name : {"picture.ogf", "cut.ogf"}) {
        SCOPED_TRACE(name);
        run_result r = brakka({"import", name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("[bug]"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("damaged or unsupported file\nbad file: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("brakka: ") + name + ": import failed"), std::string::npos) << r.err;
        EXPECT_NE(read_text_file(dir.file("logs/pelkoImport.log")).find("[bug] "), std::string::npos);
        run_result verbose = brakka({"-v", "import", name});
        EXPECT_NE(verbose.err.find("[bug] "), std::string::npos) << verbose.err;
        run_result quiet = brakka({"-q", "import", name});
        EXPECT_NE(quiet.err.find("bad file: "), std::string::npos) << quiet.err;
        EXPECT_NE(quiet.err.find(": import failed"), std::string::npos) << quiet.err;
    }
}

// The plug-ins' Russian questions stay as they are, with an English line beside them.
TEST_F(cli_messages, the_russian_questions_get_an_english_line)
{
    const std::string character = std::string(BRAKKA_SOURCE_DIR) + "/samples/stalker.ogf";
    run_result r = brakka({"import", character, "--no"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("brakka: message box \"X-Ray Importer\": Грузим модель НПС из ТЧ. Конвертировать в ЧН/ЗП? -> "
                         "No\nbrakka:   in English: \"X-Ray Importer\": loading a Shadow of Chernobyl character: "
                         "convert it to the Clear Sky / Call of Pripyat skeleton?\n"),
              std::string::npos)
        << r.err;
    // A question answered is no failure: -q leaves it out.
    r = brakka({"-q", "import", character, "--no"});
    EXPECT_EQ(r.err, "");

    ASSERT_EQ(brakka({"convert", "model.ogf", "-o", "model.object"}).status, 0);
    r = brakka({"convert", "model.ogf", "-o", "model.object", "--no"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Файл с таким именем уже существует. Перезаписать? -> No\nbrakka:   in English: \"confirm "
                         "overwriting the file\": a file of this name exists already: overwrite it?\n"),
              std::string::npos)
        << r.err;
}

// A failed import writes no document: a document would pass for the whole model later on.
TEST_F(cli_messages, a_failed_import_writes_no_document)
{
    std::vector<uint8_t> cut = sample_ogf4_static();
    cut.resize(cut.size() - 7);
    ASSERT_TRUE(dir.write("cut.ogf", cut));
    ASSERT_TRUE(dir.write("walk.skl", read_text_file(std::string(BRAKKA_SOURCE_DIR) + "/samples/walk.skl")));
    std::string deep;
    while (deep.size() < 360)
        deep += std::string(59, 'd') + "/";
    ASSERT_TRUE(dir.write(deep + "model.ogf", sample_ogf4_static()));
    for (const std::string& name : {std::string("cut.ogf"), std::string("walk.skl"), deep + "model.ogf"}) {
        SCOPED_TRACE(name.size());
        run_result r = brakka({"import", name, "-o", "out.glb"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(dir.exists("out.glb"));
        EXPECT_NE(r.err.find("out.glb: not written, since an import failed"), std::string::npos) << r.err;
    }
    // The long path is refused for its length, and the line says so with the limit.
    run_result r = brakka({"import", deep + "model.ogf"});
    EXPECT_NE(r.err.find(": import failed: its path has " + std::to_string(dir.file(deep + "model.ogf").size()) +
                         " characters, more than the 259 that the plug-ins' file dialogs take"),
              std::string::npos)
        << r.err;
}

// A file where another kind belongs is named for what it is, with what the option takes; no
// library's own text reaches the user.
TEST_F(cli_messages, a_file_of_the_wrong_kind_is_named_for_what_it_is)
{
    ASSERT_EQ(brakka({"convert", "model.ogf", "-o", "model.object"}).status, 0);
    ASSERT_TRUE(dir.write("broken.glb", std::string("{\"asset\":")));
    ASSERT_TRUE(dir.write("broken.json", std::string("{\"meshes\": [")));
    ASSERT_TRUE(dir.write("wrong.json", std::string("{\"meshes\": 3}")));
    struct row {
        std::vector<std::string> args;
        const char* said;
    };
    const row rows[] = {
        {{"import", "model.ogf", "--into", "model.object"},
         "model.object: an editable object (.object), not a document: --into takes a document (.glb or .gltf)"},
        {{"show", "model.ogf"}, "model.ogf: a game model (.ogf), not a document: show takes a document"},
        {{"export", "model.ogf", "-o", "x.object"}, "model.ogf: a game model (.ogf), not a document: export takes"},
        {{"show", "broken.glb"}, "broken.glb: not a glTF document"},
        {{"make", "broken.json", "-o", "m.glb"}, "broken.json: not valid JSON: "},
        {{"make", "wrong.json", "-o", "m.glb"}, "wrong.json: not a host model: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.said);
        run_result result = brakka(r.args);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("json.exception"), std::string::npos) << result.err;
    }
}

TEST_F(cli_messages, help_and_repeats_and_a_root_without_its_alias_file)
{
    for (const char* command : {"plugins", "import", "show", "make", "export", "convert", "info"}) {
        SCOPED_TRACE(command);
        run_result asked = brakka({"help", command});
        run_result flag = brakka({command, "--help"});
        EXPECT_EQ(asked.status, 0) << asked.err;
        EXPECT_EQ(asked.out, flag.out);
        EXPECT_NE(asked.out.find(std::string("Usage: brakka ") + command), std::string::npos) << asked.out;
    }
    EXPECT_EQ(brakka({"help"}).out, brakka({"--help"}).out);
    run_result unknown = brakka({"help", "nonsense"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command \"nonsense\""), std::string::npos) << unknown.err;
    // The value of a program-wide option is no command, even when it reads like one.
    unknown = brakka({"-q", "--plugins", "import", "nonsense", "x.ogf"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command \"nonsense\""), std::string::npos) << unknown.err;

    // Bones twice are said; a file without bones twice is no news.
    ASSERT_TRUE(dir.write("actor.ogf", sample_ogf4_skinned()));
    run_result r = brakka({"import", "actor.ogf", "./actor.ogf", "--no"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("./actor.ogf: imported a second time: its "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" bones are now doubled in the model"), std::string::npos) << r.err;
    r = brakka({"import", "actor.ogf", "model.ogf", "--no"});
    EXPECT_EQ(r.err.find("imported a second time"), std::string::npos) << r.err;
    r = brakka({"import", "model.ogf", "model.ogf"});
    EXPECT_EQ(r.err.find("imported a second time"), std::string::npos) << r.err;

    temp_dir empty;
    r = run_program(program, {"--root", empty.path(), "import", "model.ogf"}, dir.path());
    EXPECT_NE(r.err.find("no xray_path.ltx in it (looked for " + empty.path() + "/xray_path.ltx)"), std::string::npos)
        << r.err;
}

}  // namespace
