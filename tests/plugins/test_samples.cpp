// The bundled samples are what the project's own writers make today, and the demo's steps
// work on them.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"
#include "temp_dir.h"

using namespace brakka;

namespace {
const std::string bin = BRAKKA_BIN_DIR;
const std::string samples = std::string(BRAKKA_SOURCE_DIR) + "/samples";
}  // namespace

TEST(samples, are_what_the_writers_make)
{
    temp_dir dir;
    run_result made = run_program(bin + "/make_samples", {dir.path()}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* name : {"box.object", "walk.skl", "skeleton.json"}) {
        SCOPED_TRACE(name);
        const std::string committed = read_text_file(samples + "/" + name);
        // Two empty texts would compare equal below, so the committed sample must hold something
        // before the match means anything. A failed ASSERT leaves the whole test, and the names
        // after it go unchecked.
        ASSERT_FALSE(committed.empty());
        EXPECT_EQ(read_text_file(dir.file(name)), committed) << "run make_samples samples to bring them up to date";
    }
}

TEST(samples, the_demo_imports_them)
{
    temp_dir dir;
    auto brakka = [&](std::vector<std::string> args) {
        // Global options go ahead of the subcommand: {"import", x} runs as --root <dir> import x.
        args.insert(args.begin(), {"--root", dir.path()});
        return run_program(bin + "/brakka", args, dir.path());
    };
    EXPECT_EQ(brakka({"import", samples + "/box.object"}).status, 0);
    // ASSERT rather than EXPECT, because the next import names the skeleton.glb that this step has
    // to produce.
    ASSERT_EQ(brakka({"make", samples + "/skeleton.json", "-o", "skeleton.glb"}).status, 0);
    run_result walked = brakka({"import", samples + "/walk.skl", "--into", "skeleton.glb"});
    EXPECT_EQ(walked.status, 0) << walked.err;
    // A zero status alone would not show that the motion was read, so the reported frame count is
    // checked too.
    EXPECT_NE(walked.out.find("frames: 30"), std::string::npos) << walked.out;
}
