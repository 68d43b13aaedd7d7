// The README's examples work as written: every line starting with "brakka " in the ```sh
// blocks of its "Using it" section runs, in order, in a fresh copy of the samples, with the
// built program first on the PATH, and exits 0. Examples that are not meant to run go in
// ```text blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

using namespace brakka;
namespace fs = std::filesystem;

namespace {

const std::string bin = BRAKKA_BIN_DIR;
const std::string source = BRAKKA_SOURCE_DIR;

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The example lines of one section of a Markdown text: lines starting with "brakka " inside
// ```sh fences, from the heading "## <section>" to the next heading of that level.
std::vector<std::string> example_lines(const std::string& text, const std::string& section)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool in_section = false;
    bool in_sh = false;
    bool in_other = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!in_sh && !in_other && line.rfind("## ", 0) == 0) {
            in_section = line == "## " + section;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            if (in_sh || in_other) {
                in_sh = in_other = false;
            } else if (line == "```sh") {
                in_sh = true;
            } else {
                in_other = true;
            }
            continue;
        }
        if (in_section && in_sh && line.rfind("brakka ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(readme, example_lines_are_found_only_in_sh_blocks_of_their_section)
{
    const std::string text = "## Other\n```sh\nbrakka other\n```\n"
                             "## Using it\n"
                             "```sh\nbrakka one\n  brakka indented\nexport X=1\n```\n"
                             "### Sub\n```text\nbrakka not run\n```\n"
                             "```sh\r\nbrakka two # comment\r\n```\r\n"
                             "## Next\n```sh\nbrakka after\n```\n";
    EXPECT_EQ(example_lines(text, "Using it"), (std::vector<std::string>{"brakka one", "brakka two # comment"}));
}

TEST(readme, usage_examples_run_in_order_on_a_fresh_copy)
{
    const std::string readme = read_text_file(source + "/README.md");
    ASSERT_FALSE(readme.empty());
    const std::vector<std::string> lines = example_lines(readme, "Using it");
    ASSERT_FALSE(lines.empty()) << "no examples found in the README's \"Using it\" section";

    temp_dir clone;
    fs::copy(source + "/samples", clone.file("samples"), fs::copy_options::recursive);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        run_result r = run_program("/bin/sh", {"-c", "PATH=" + quoted(bin) + ":\"$PATH\"; " + line}, clone.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}
