/*
 * Checks how xr_ini_file turns text into sections of name and value pairs, from strings in memory
 * and, for includes, from files in a temp_dir. A load adds to what the object already holds,
 * whereas a failed load empties it, so several tests load a section first to make that visible.
 * Warnings and errors are compared by their log text, including the lower-case file name and the
 * line number. Looking up a missing name counts as a bug in the caller: it fails a surrounding
 * xr_guarded_load and aborts the process without one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"
#include "xr_ascii.h"
#include "xr_ini_file.h"
#include "xr_log.h"

using namespace brakka;

namespace {

// The folder as the parser names it: lower-cased, ending in a separator.
std::string lower_folder(const temp_dir& dir)
{
    // Messages about included files give their folder in this form, so the expected texts are
    // built with it.
    return ascii_lower(dir.path() + "/");
}

// The outcome of a load together with all it wrote to stderr, so a test can check both and print
// the log on failure.
struct load_result {
    bool ok;
    std::string log;
};

// The text comes from memory; the path serves for messages and for its folder. The default shows
// up in logs as actor.ltx. Sections from earlier calls on the same object stay unless this load
// fails.
load_result load_text(xr_ini_file& ini, const std::string& text, const char* path = "models\\Actor.LTX")
{
    testing::internal::CaptureStderr();
    bool ok = ini.load(path, text.data(), text.size());
    return {ok, testing::internal::GetCapturedStderr()};
}

// name=value pairs of a section in item_at order.
std::vector<std::pair<std::string, std::string>> items_of(const xr_ini_file& ini, const char* section)
{
    // Walks the indexes until item_at returns false. The section must exist, since item_at treats
    // an unknown one as a bug and not as an empty list.
    std::vector<std::pair<std::string, std::string>> out;
    const char* name;
    const char* value;
    for (size_t i = 0; ini.item_at(section, i, &name, &value); ++i)
        out.emplace_back(name, value);
    return out;
}

using items = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(ini_file, comments_only_load_empty)
{
    xr_ini_file ini;
    // Both comment signs work at the start of a line, the semicolon also behind blanks, and the
    // last comment ends with the text instead of a line feed.
    load_result r = load_text(ini, "; a comment\r\n// another one\n\n   \t; indented\r\n\r\n// last, no line feed");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(ini.empty());
    EXPECT_EQ(r.log, "");
    EXPECT_TRUE(load_text(ini, "").ok);
    EXPECT_TRUE(ini.empty());
}

TEST(ini_file, sections_and_items)
{
    xr_ini_file ini;
    load_result r = load_text(ini, "[motions]\r\n"
                                   "  idle =  stand_idle_0  \r\n"
                                   "my item\t= some value \t; a comment\r\n"
                                   "stop@end = yes\r\n"
                                   "bare\r\n"
                                   "empty =\r\n"
                                   "url = http://host/x = y\r\n"
                                   "[Second] ; comment after a header\n"
                                   "k=v");
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.log, "");
    EXPECT_TRUE(ini.section_exist("motions"));
    EXPECT_TRUE(ini.section_exist("MOTIONS"));
    EXPECT_TRUE(ini.section_exist("second"));
    EXPECT_FALSE(ini.section_exist("third"));
    // The order is alphabetical, not that of the text.
    EXPECT_EQ(items_of(ini, "motions"), (items{{"bare", ""},
                                               {"empty", ""},
                                               {"idle", "stand_idle_0"},
                                               {"my item", "some value"},
                                               {"stop@end", "yes"},
                                               {"url", "http://host/x = y"}}));
    EXPECT_STREQ(ini.get_string("Motions", "IDLE"), "stand_idle_0");
    EXPECT_STREQ(ini.get_string("second", "k"), "v");
    EXPECT_TRUE(ini.line_exist("motions", "My Item"));
    // "my" is only the beginning of "my item"; a lookup needs the whole name.
    EXPECT_FALSE(ini.line_exist("motions", "my"));
    EXPECT_FALSE(ini.line_exist("none", "idle"));
    EXPECT_EQ(ini.item_count("motions"), 6u);
}

TEST(ini_file, item_at_is_alphabetical_ignoring_case)
{
    xr_ini_file ini;
    ASSERT_TRUE(load_text(ini, "[s]\nzeta=1\nalpha=2\nMid=3\n").ok);
    // A plain byte comparison would put "Mid" first, as capitals sort before small letters.
    EXPECT_EQ(items_of(ini, "s"), (items{{"alpha", "2"}, {"Mid", "3"}, {"zeta", "1"}}));
    const char* name = nullptr;
    // Either output may be null when only the other one is wanted.
    EXPECT_TRUE(ini.item_at("s", 1, &name, nullptr));
    EXPECT_STREQ(name, "Mid");
    const char* value = nullptr;
    EXPECT_TRUE(ini.item_at("s", 2, nullptr, &value));
    EXPECT_STREQ(value, "1");
    // Three items have the indexes 0 to 2, so 3 ends the walk.
    EXPECT_FALSE(ini.item_at("s", 3, &name, &value));

    // Sections are sorted the same way.
    ASSERT_TRUE(load_text(ini, "[b]\n[C]\n[a]\n").ok);
    std::vector<std::string> names;
    for (const auto& s : ini.sections())
        names.push_back(s->name);
    // "s" is still there from the first load, because loads add up.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "C", "s"}));
}

TEST(ini_file, later_lines_reuse_the_item)
{
    xr_ini_file ini;
    // Names are matched without regard to case. The first spelling, "x", stays while the last
    // value wins, and the bare "y" replaces 3 with an empty value.
    ASSERT_TRUE(load_text(ini, "[s]\nx=1\nX=2\ny=3\ny\n").ok);
    EXPECT_EQ(items_of(ini, "s"), (items{{"x", "2"}, {"y", ""}}));
}

TEST(ini_file, get_bool)
{
    xr_ini_file ini;
    // Only yes, on, true and 1 count as true, in any case and as the whole value. "y", "2" and
    // "01" are therefore false, and so is an empty value.
    ASSERT_TRUE(load_text(ini, "[b]\na=Yes\nb=ON\nc=True\nd=1\ne=2\nf=y\ng=\nh=no\ni=01\n").ok);
    const std::pair<const char*, bool> cases[] = {{"a", true},  {"b", true},  {"c", true},  {"d", true}, {"e", false},
                                                  {"f", false}, {"g", false}, {"h", false}, {"i", false}};
    for (const auto& [item, expected] : cases)
        EXPECT_EQ(ini.get_bool("b", item), expected) << item;
}

TEST(ini_file, inheritance)
{
    xr_ini_file ini;
    // Parents are merged from left to right and the section's own lines come last. For child,
    // "shared" is first one from p1, then two from p2, and "own" goes from p1 to mine. grand takes
    // the merged child, so it also gets the items of p1 and p2.
    load_result r = load_text(ini, "[p1]\nshared=one\nonly1=a\nown=p1\n"
                                   "[p2]\nshared=two\nonly2=b\n"
                                   "[child]:p1,p2\nown=mine\n"
                                   "[grand] : child\nextra=1\n");
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(items_of(ini, "child"), (items{{"only1", "a"}, {"only2", "b"}, {"own", "mine"}, {"shared", "two"}}));
    EXPECT_EQ(items_of(ini, "grand"),
              (items{{"extra", "1"}, {"only1", "a"}, {"only2", "b"}, {"own", "mine"}, {"shared", "two"}}));
    // Parents are copied: the parent itself is unchanged.
    EXPECT_STREQ(ini.get_string("p1", "own"), "p1");
}

TEST(ini_file, unknown_parent_warns_and_ends_the_parent_list)
{
    xr_ini_file ini;
    // The bad reference only warns: c keeps what it took from p, and the lines below the header
    // still belong to it.
    load_result r = load_text(ini, "[p]\nx=1\n[q]\ny=2\n[c]:p,nope,q\nz=3\n");
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_NE(r.log.find("bad section reference 'nope' at actor.ltx:5\n"), std::string::npos) << r.log;
    // q after the bad reference is not merged; the rest of the line is trailing garbage.
    EXPECT_NE(r.log.find("ignoring trailing garbage at actor.ltx:5\n"), std::string::npos) << r.log;
    EXPECT_EQ(items_of(ini, "c"), (items{{"x", "1"}, {"z", "3"}}));
}

// Text that does not fit where it stands is skipped up to the line feed with one warning, and the
// load goes on. What was read before it on that line is kept.
TEST(ini_file, trailing_garbage_is_skipped)
{
    struct garbage_case {
        const char* text;
        unsigned line;
        items expected;
    };
    // In "x = a # b" the value ends before the #, so x is a. An #include below a section header is
    // garbage as well, not a directive, and the file it names is never asked for.
    const garbage_case cases[] = {
        {"[s] junk\nx=1\n", 1, {{"x", "1"}}},
        {"[s]\nx = a # b\ny=2\n", 2, {{"x", "a"}, {"y", "2"}}},
        {"[s]\n#include \"x.ltx\"\ny=2\n", 2, {{"y", "2"}}},
        {"[s]\n= 5\ny=2\n", 2, {{"y", "2"}}},
        {"[s]\nx=1\n]\n", 3, {{"x", "1"}}},
        // Carriage returns alone do not end a line: everything after the header is garbage.
        {"[s]\rx=1\ry=2\r", 1, {}},
    };
    for (const garbage_case& c : cases) {
        SCOPED_TRACE(c.text);
        xr_ini_file ini;
        load_result r = load_text(ini, c.text);
        ASSERT_TRUE(r.ok) << r.log;
        // The exact comparison allows one warning per text, with nothing else in the log.
        EXPECT_EQ(r.log, "ignoring trailing garbage at actor.ltx:" + std::to_string(c.line) + "\n");
        EXPECT_EQ(items_of(ini, "s"), c.expected);
    }
}

TEST(ini_file, carriage_return_only_line_is_empty)
{
    xr_ini_file ini;
    // A carriage return followed by a line feed is a blank line, whereas in the table above a lone
    // one does not end the line.
    load_result r = load_text(ini, "[s]\n\r\n\r\nx=1\r\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(items_of(ini, "s"), (items{{"x", "1"}}));
}

TEST(ini_file, failures_drop_everything)
{
    // Names may have 255 characters, so these are the longest one allowed and the first one that
    // fails.
    const std::string long_name(256, 'n');
    const std::string longest_name(255, 'n');
    struct failure_case {
        std::string text;
        std::string message;
    };
    // Section names clash regardless of case ([a] and [A]), but a directive must be in lower case,
    // so #INCLUDE fails. Messages repeat names as the text spells them. The length limit holds for
    // sections, parents, directives and included file names alike.
    const failure_case cases[] = {
        {"[]\n", "bad section header at actor.ltx:1"},
        {"[a\n", "bad section header at actor.ltx:1"},
        {"[a b]\n", "bad section header at actor.ltx:1"},
        {"[a", "bad section header at actor.ltx:1"},
        {"; c\n\n[ok]\n[bad", "bad section header at actor.ltx:4"},
        {"[a]\nx=1\n[A]\n", "duplicate section A at actor.ltx:3"},
        {"#inclde \"x.ltx\"\n", "bad directive inclde at actor.ltx:1"},
        {"#INCLUDE \"x.ltx\"\n", "bad directive INCLUDE at actor.ltx:1"},
        {"#include x.ltx\n", "bad directive include at actor.ltx:1"},
        {"#include \"\"\n", "bad include at actor.ltx:1"},
        {"#include \"x.ltx\n", "bad include at actor.ltx:1"},
        {"#include \"a b.ltx\"\n", "bad include at actor.ltx:1"},
        {"\n\nx=1\n[s]\n", "item without section at actor.ltx:3"},
        {"[" + long_name + "]\n", "name too long at actor.ltx:1"},
        {"[" + longest_name + "]\n[b]:" + long_name + "\n", "name too long at actor.ltx:2"},
        {"#" + long_name + "\n", "name too long at actor.ltx:1"},
        {"#include \"" + long_name + "\"\n", "name too long at actor.ltx:1"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.text);
        xr_ini_file ini;
        // This section comes from a successful load, so the object being empty later proves that a
        // failure also drops what earlier loads added.
        ASSERT_TRUE(load_text(ini, "[earlier]\nx=1\n").ok);
        load_result r = load_text(ini, c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(ini.empty());
        EXPECT_NE(r.log.find(c.message + "\n"), std::string::npos) << r.log;
    }
    // The longest name that is allowed.
    xr_ini_file ini;
    load_result r = load_text(ini, "[" + longest_name + "]\n");
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_TRUE(ini.section_exist(longest_name.c_str()));

    // A file in a folder too long to split: its includes would be looked for in another folder.
    const std::string long_path = std::string(300, 'f') + "\\actor.ltx";
    // The text is valid and has no include, yet the load fails, because the folder is split off in
    // any case: 300 characters and the backslash make 301.
    load_result in_long_folder = load_text(ini, "[s]\nx=1\n", long_path.c_str());
    EXPECT_FALSE(in_long_folder.ok);
    EXPECT_TRUE(ini.empty());
    EXPECT_EQ(in_long_folder.log,
              "can't split the path " + long_path +
                  ": its folder has 301 characters, more than the limit of 255; use a shorter path\n");
}

TEST(ini_file, lookup_of_missing_names_fails_the_load_that_asked)
{
    xr_ini_file ini;
    ASSERT_TRUE(load_text(ini, "[s]\nx=1\n").ok);
    struct lookup_case {
        std::function<void()> lookup;
        std::string message;
    };
    // The messages repeat the names as the caller wrote them, not as they are stored: section "s"
    // is reported as "S" when asked for that way.
    const lookup_case cases[] = {
        {[&] { ini.get_string("t", "x"); }, "can't find section t"},
        {[&] { ini.get_bool("t", "x"); }, "can't find section t"},
        {[&] { ini.item_count("t"); }, "can't find section t"},
        {[&] { ini.item_at("t", 0, nullptr, nullptr); }, "can't find section t"},
        {[&] { ini.get_string("S", "y"); }, "can't find item y in section S"},
        {[&] { ini.get_bool("s", "Y"); }, "can't find item Y in section s"},
    };
    for (const lookup_case& c : cases) {
        testing::internal::CaptureStderr();
        // The lookup does not return here. The guard turns it into a false result, so the true
        // below is never reached.
        bool ok = xr_guarded_load([&] {
            c.lookup();
            return true;
        });
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        // The source position behind "at" is left out of the comparison, since it changes with
        // every edit of the code.
        EXPECT_NE(log.find(c.message + "\n[bug] unexpected code path at "), std::string::npos) << log;
    }
}

// Without a guard around it the same lookup ends the process. The suite name ends in DeathTest,
// which makes googletest run it ahead of the other suites.
TEST(ini_file_DeathTest, lookup_of_missing_names_outside_a_load_aborts)
{
    xr_ini_file ini;
    ASSERT_TRUE(load_text(ini, "[s]\nx=1\n").ok);
    // The statement runs in a child process, so the object is intact for the second check. The
    // brackets are escaped because the expected text is a regular expression.
    EXPECT_DEATH(ini.get_string("t", "x"), "can't find section t\n\\[bug\\] unexpected code path at ");
    EXPECT_DEATH(ini.get_string("s", "y"), "can't find item y in section s\n\\[bug\\] unexpected code path at ");
}

TEST(ini_file, messages_name_the_file_in_lower_case)
{
    xr_ini_file ini;
    load_result r = load_text(ini, "[s]\n\n x ; y\n junk = ]\n[s]\n", "D:\\Models\\NPC.Ltx");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, "duplicate section s at npc.ltx:5\n");
}

TEST(ini_file, missing_file_fails_without_a_message)
{
    temp_dir dir;
    xr_ini_file ini;
    // Something has to be loaded first, to show that a missing file empties the object too.
    ASSERT_TRUE(load_text(ini, "[s]\n").ok);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ini.load(dir.file("missing.ltx").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ini.empty());
}

TEST(ini_file, loads_add_to_each_other)
{
    temp_dir dir;
    dir.write("one.ltx", "[one]\na=1\n");
    dir.write("two.ltx", "[two]\nb=2\n");
    xr_ini_file ini;
    EXPECT_TRUE(ini.load(dir.file("one.ltx").c_str()));
    EXPECT_TRUE(ini.load(dir.file("two.ltx").c_str()));
    EXPECT_STREQ(ini.get_string("one", "a"), "1");
    EXPECT_STREQ(ini.get_string("two", "b"), "2");
    // Loading one again repeats its section.
    testing::internal::CaptureStderr();
    // A section may appear only once over all loads of an object. The failure also drops [two],
    // although that file was fine.
    EXPECT_FALSE(ini.load(dir.file("one.ltx").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "duplicate section one at one.ltx:1\n");
    EXPECT_TRUE(ini.empty());
}

TEST(ini_file, includes)
{
    temp_dir dir;
    std::filesystem::create_directories(dir.file("sub"));
    dir.write("base.ltx", "[base]\nspeed=1\npower=2\n");
    dir.write("sub/deep.ltx", "[deep]\nx=1\n");
    // Included names are looked up from the folder of the including file. A blank behind the # and
    // a backslash in the name are accepted, and [run] can inherit from a section that came in
    // through an include.
    dir.write("main.ltx", "; motions\n"
                          "#include \"base.ltx\"\n"
                          "# include \"sub\\deep.ltx\" ; with a comment\n"
                          "[run]:base\npower=3\n");
    xr_ini_file ini;
    testing::internal::CaptureStderr();
    bool ok = ini.load(dir.file("main.ltx").c_str());
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(items_of(ini, "run"), (items{{"power", "3"}, {"speed", "1"}}));
    EXPECT_STREQ(ini.get_string("deep", "x"), "1");
    // base, deep and run: included sections count like those of the main file.
    EXPECT_EQ(ini.sections().size(), 3u);
}

TEST(ini_file, include_failures)
{
    temp_dir dir;
    dir.write("dup.ltx", "[run]\n");
    dir.write("broken.ltx", "\n[bad\n");
    dir.write("self.ltx", "#include \"self.ltx\"\n");
    dir.write("ping.ltx", "#include \"pong.ltx\"\n[ping]\n");
    dir.write("pong.ltx", "#include \"ping.ltx\"\n[pong]\n");
    // Each level names the same file by a longer path, so only the depth bound ends it.
    dir.write("dot.ltx", "#include \".\\dot.ltx\"\n");
    // The messages must appear in the log in this order, but other lines may stand between them.
    struct include_case {
        std::string text;
        std::vector<std::string> messages;
    };
    // Every include that fails adds its own "can't parse" on the way out, innermost first. For
    // ping.ltx the chain is main, ping, pong, ping: pong.ltx is named for the recursion, then
    // follow ping, pong and ping again. For self.ltx the same file is reported twice, once for
    // each level.
    const include_case cases[] = {
        {"#include \"missing.ltx\"\n", {"can't include " + lower_folder(dir) + "missing.ltx"}},
        {"#include \"dup.ltx\"\n[run]\n", {"duplicate section run at main.ltx:2"}},
        {"#include \"broken.ltx\"\n",
         {"bad section header at broken.ltx:2", "can't parse " + lower_folder(dir) + "broken.ltx"}},
        {"#include \"self.ltx\"\n",
         {"recursive include at self.ltx:1", "can't parse " + lower_folder(dir) + "self.ltx",
          "can't parse " + lower_folder(dir) + "self.ltx"}},
        {"#include \"ping.ltx\"\n",
         {"recursive include at pong.ltx:1", "can't parse " + lower_folder(dir) + "ping.ltx",
          "can't parse " + lower_folder(dir) + "pong.ltx", "can't parse " + lower_folder(dir) + "ping.ltx"}},
        {"#include \"dot.ltx\"\n", {"recursive include at dot.ltx:1"}},
    };
    for (const include_case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write("main.ltx", c.text);
        xr_ini_file ini;
        testing::internal::CaptureStderr();
        bool ok = ini.load(dir.file("main.ltx").c_str());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(ini.empty());
        // The search goes on behind the last match, so a message listed twice must really be
        // logged twice.
        size_t at = 0;
        for (const std::string& m : c.messages) {
            size_t found = log.find(m + "\n", at);
            EXPECT_NE(found, std::string::npos) << m << " in\n" << log;
            // After a miss the position stays where it was, so the remaining messages are still
            // looked for.
            if (found != std::string::npos)
                at = found + m.size();
        }
    }
    // A section repeated across two included files.
    dir.write("other.ltx", "[run]\n");
    dir.write("main.ltx", "#include \"dup.ltx\"\n#include \"other.ltx\"\n");
    xr_ini_file ini;
    testing::internal::CaptureStderr();
    // Both files are fine by themselves. The clash is reported where the second [run] stands, in
    // other.ltx, and not at the include line in main.ltx.
    EXPECT_FALSE(ini.load(dir.file("main.ltx").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "duplicate section run at other.ltx:1\ncan't parse " + lower_folder(dir) + "other.ltx\n");
}
