// The bundled samples are what the project's own writers make today, and the demo's steps
// work on them.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"
#include "temp_dir.h"

using namespace brakka;

namespace {
// Both paths are compile-time definitions, so the tests find the built programs and the bundled
// samples whatever folder they are started from.
const std::string bin = BRAKKA_BIN_DIR;
const std::string samples = std::string(BRAKKA_SOURCE_DIR) + "/samples";
}  // namespace

// Runs make_samples into an empty folder and compares each listed file with the bundled one as a
// whole, so a changed writer fails here until the samples are made again.
TEST(samples, are_what_the_writers_make)
{
    temp_dir dir;
    run_result made = run_program(bin + "/make_samples", {dir.path()}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    // The list is kept by hand: a sample that is not named here is not compared.
    for (const char* name : {"box.object", "walk.skl", "skeleton.json", "actor.ogf", "stalker.ogf", "barrel.ogf",
                             "grass.dm", "textures/act/act_body.dds", "textures/act/act_head.dds"}) {
        SCOPED_TRACE(name);
        const std::string committed = read_text_file(samples + "/" + name);
        // Two empty texts would compare equal, so an empty bundled sample has to fail before the
        // comparison.
        ASSERT_FALSE(committed.empty());
        EXPECT_EQ(read_text_file(dir.file(name)), committed) << "run make_samples samples to bring them up to date";
    }
}

TEST(samples, the_demo_imports_them)
{
    temp_dir dir;
    auto brakka = [&](std::vector<std::string> args) {
        // The root option goes in front of the command: {"import", x} runs as --root <folder>
        // import x. The lambda takes its arguments by value, so the caller's list stays as it was.
        args.insert(args.begin(), {"--root", dir.path()});
        return run_program(bin + "/brakka", args, dir.path());
    };
    EXPECT_EQ(brakka({"import", samples + "/box.object"}).status, 0);
    // The next step adds a motion to skeleton.glb, so a failure here ends the test, while the box
    // import above stands alone and only records its failure.
    ASSERT_EQ(brakka({"make", samples + "/skeleton.json", "-o", "skeleton.glb"}).status, 0);
    run_result walked = brakka({"import", samples + "/walk.skl", "--into", "skeleton.glb"});
    EXPECT_EQ(walked.status, 0) << walked.err;
    // walk.skl ends its range on its last key, at frame 30: frames 0 to 30 come in.
    EXPECT_NE(walked.out.find("frames: 31"), std::string::npos) << walked.out;
}

TEST(samples, the_game_models_import_with_what_they_show)
{
    temp_dir dir;
    auto brakka = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", dir.path()});
        return run_program(bin + "/brakka", args, dir.path());
    };
    // One import: the sample's name, the extra options and the lines its summary must hold. A
    // sample may appear more than once with other options, as stalker.ogf does for the two
    // answers.
    struct sample {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> shown;  // lines of the summary
    };
    const sample cases[] = {
        {"actor.ogf",
         {},
         {"meshes: 2", "  0 \"mesh00\": 24 vertices, 36 triangles, material 0",
          "  1 \"mesh01\": 8 vertices, 12 triangles, material 1", "bones: 5",
          "  3 \"bip01_l_thigh\" (parent \"bip01_pelvis\"): 0 position keys, 0 rotation keys"}},
        {"barrel.ogf", {}, {"  0 \"mesh00\": 36 vertices, 32 triangles, material 0", "bones: 0"}},
        {"grass.dm", {}, {"  0 \"default\": 8 vertices, 4 triangles, material 0", "bones: 0"}},
        // The character question: Yes adds root_stalker and bip01 above the pelvis.
        {"stalker.ogf",
         {"--answer", "yes"},
         {"bones: 47", "  1 \"bip01\" (parent \"root_stalker\"): 0 position keys, 0 rotation keys",
          "  2 \"bip01_pelvis\" (parent \"bip01\"): 0 position keys, 0 rotation keys"}},
        {"stalker.ogf", {"--answer", "no"}, {"bones: 45"}},
    };
    for (const sample& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"import", samples + "/" + c.name};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = brakka(args);
        // A failed import ends the whole test, so the cases after it do not run.
        ASSERT_EQ(r.status, 0) << r.err;
        // Each expected line is searched for with a line break on both sides, so "bones: 5" cannot
        // match inside "bones: 52". The break added in front lets the first line of the output
        // match too.
        const std::string out = "\n" + r.out;
        for (const std::string& line : c.shown)
            EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
    }

    // The embedded motions travel as names in the first mesh's comment, the user data in the
    // model's, the game material in each bone's.
    run_result json = brakka({"import", samples + "/actor.ogf", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(R"("comment": " idle\r\n walk\r\n")"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("comment": "[sample]\nmade_by = make_samples")"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("comment": "materials\\human")"), std::string::npos) << json.out;
}
