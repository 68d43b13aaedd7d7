/*
 * Checks the alias table, path splitting, folder creation and the opening of readers and writers
 * in xr_file_system, mostly against real folders under a temp_dir. Alias tests feed text to the
 * parser and compare the whole table through rows(), so a stray or misplaced alias fails as surely
 * as a wrong path. Failing calls are judged by their result, by the text they log and by what they
 * leave in the table or on disk. No xr_file_system object is shared between tests, but within a
 * test the steps build on each other's files and aliases, so their order matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_ascii.h"
#include "xr_file_system.h"
#include "xr_reader.h"
#include "xr_writer.h"

using namespace brakka;

namespace {

// The entry names of a folder.
std::set<std::string> entries(const std::filesystem::path& folder)
{
    // A set, because directory_iterator gives entries in no fixed order. Only direct children are
    // listed, so callers walk a tree one level at a time.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// A plain copy of one alias. The defaulted comparison covers all four strings, so an unexpected
// third or fourth field fails a row too.
struct alias_row {
    std::string name, path, third, fourth;
    bool operator==(const alias_row&) const = default;
};

// googletest prints rows of a failed comparison through this operator. The quotes make empty
// fields and stray blanks visible.
std::ostream& operator<<(std::ostream& os, const alias_row& a)
{
    return os << a.name << " -> '" << a.path << "' '" << a.third << "' '" << a.fourth << "'";
}

// Keeps the order of aliases(), so the expected lists below also fix the order in which aliases
// are stored.
std::vector<alias_row> rows(const xr_file_system& fs)
{
    std::vector<alias_row> out;
    for (const auto& a : fs.aliases())
        out.push_back({a->name, a->path, a->third, a->fourth});
    return out;
}

// What add_alias("$fs_root$", "c:\\game\\", "") must store: the root already ends in a backslash
// and the second part is empty, so no further backslash is added.
const alias_row root_row{"$fs_root$", "c:\\game\\", "", ""};

// A folder path of exactly length characters below the base folder, in elements of at most 100
// characters (each element must fit the system's own limit).
std::string folder_of_length(const std::string& base, size_t length)
{
    // Each round adds a separator and one element. From a base of 20 characters to 259: 20 + 101 =
    // 121, 121 + 101 = 222, then 36 characters and their separator make 259. A base that is
    // already long enough comes back unchanged.
    std::string folder = base;
    while (folder.size() < length) {
        // The loop condition keeps length above folder.size(), so this cannot wrap. With 101 left,
        // taking 99 leaves 1 for the next round, while taking 100 would leave 0 and the path would
        // end in a bare separator.
        size_t left = length - folder.size() - 1;  // after the separator
        // Never leave a single character for the next element, which would be empty.
        size_t take = left > 100 ? (left - 100 == 1 ? 99 : 100) : left;
        // The letter depends only on the length so far, so equal arguments give equal paths.
        folder += "/" + std::string(take, char('a' + folder.size() % 26));
    }
    return folder;
}

}  // namespace

TEST(alias_file, definitions)
{
    // The title goes into the failure trace, since many of the texts differ only in blanks and
    // line ends.
    struct alias_case {
        const char* title;
        std::string text;
        std::vector<alias_row> defined;  // after $fs_root$
    };
    const alias_case cases[] = {
        {"comments only", "; comment\r\n;another\n\r\n\n", {}},
        {"empty file", "", {}},
        {"root alias and add",
         "$game_data$ = true| false| $fs_root$| gamedata\r\n",
         {{"$game_data$", "c:\\game\\gamedata\\", "", ""}}},
        {"add with its backslash", "$a$=true|false|$fs_root$|meshes\\\r\n", {{"$a$", "c:\\game\\meshes\\", "", ""}}},
        {"literal root", "$data$ = true| false|C:\\data|\r\n", {{"$data$", "C:\\data\\", "", ""}}},
        {"literal root and add", "$data$=a|b|C:\\data\\|Sub Dir", {{"$data$", "C:\\data\\Sub Dir\\", "", ""}}},
        {"empty root and add", "$e$=a|b||", {{"$e$", "", "", ""}}},
        {"empty root", "$e$=a|b| |logs", {{"$e$", "logs\\", "", ""}}},
        {"root only, line ends",
         "$r$=a|b|root\r\n$s$=a|b|other\n",
         {{"$r$", "root\\", "", ""}, {"$s$", "other\\", "", ""}}},
        {"four value fields",
         "$a$ =a|b|r|add|third one|fourth;x|ignored\n",
         {{"$a$", "r\\add\\", "third one", "fourth;x"}}},
        {"space before the bar after add", "$a$=a|b|r|add |third|fourth\n", {{"$a$", "r\\add\\", "", ""}}},
        {"tab before the bar after root", "$a$=a|b|r\t|add|third\n", {{"$a$", "r\\", "", ""}}},
        {"space before the bar after third", "$a$=a|b|r|add|third |fourth\n", {{"$a$", "r\\add\\", "third", ""}}},
        {"blanks around fields", "$a$\t=\t a|\tb|  r|\t add\t\r\n", {{"$a$", "r\\add\\", "", ""}}},
        {"bar as the last byte", "$a$=a|b|r|", {{"$a$", "r\\", "", ""}}},
        {"bar as the last byte after add", "$a$=a|b|r|x|", {{"$a$", "r\\x\\", "", ""}}},
        {"indented definitions are ignored", "  $a$=a|b|r|x\n\t$b$=a|b|r|x\n\v$c$=a|b|r\n\f$d$=a|b|r\n", {}},
        {"bare line feeds",
         "$a$=a|b|r1|\n$b$=a|b|r2|\n\n$c$=a|b|$a$|c\n",
         {{"$a$", "r1\\", "", ""}, {"$b$", "r2\\", "", ""}, {"$c$", "r1\\c\\", "", ""}}},
        {"no line end at the end", "$a$=a|b|r", {{"$a$", "r\\", "", ""}}},
        {"only earlier aliases are roots",
         "$b$=a|b|$c$|x\n$c$=a|b|r|\n",
         {{"$b$", "$c$\\x\\", "", ""}, {"$c$", "r\\", "", ""}}},
        {"names are case-sensitive",
         "$A$=a|b|r|\n$a$=a|b|$A$|x\n",
         {{"$A$", "r\\", "", ""}, {"$a$", "r\\x\\", "", ""}}},
        {"name characters", "$Game_2$=a|b|r|\n", {{"$Game_2$", "r\\", "", ""}}},
        {"path keeps the case of the file",
         "$a$=a|b|$fs_root$|GameData\\Meshes",
         {{"$a$", "c:\\game\\GameData\\Meshes\\", "", ""}}},
    };
    for (const alias_case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new object for each row, with $fs_root$ defined before parsing so that the text can
        // refer to it.
        xr_file_system fs;
        fs.add_alias("$fs_root$", "c:\\game\\", "");
        testing::internal::CaptureStderr();
        // The length is passed along with the pointer, so the rows without a line end test that
        // the last field stops at the last byte.
        EXPECT_TRUE(fs.parse_alias_file(c.text.data(), c.text.size()));
        // Ignored lines and roots that name a later alias are accepted silently, not merely
        // tolerated with a warning.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Parsing adds behind the aliases already there, so the root row comes first.
        std::vector<alias_row> expected{root_row};
        expected.insert(expected.end(), c.defined.begin(), c.defined.end());
        EXPECT_EQ(rows(fs), expected);
    }
}

// One bad line makes the whole parse fail and empties the table, including the good lines before
// it and the $fs_root$ that was added before parsing.
TEST(alias_file, errors_drop_every_alias)
{
    struct error_case {
        std::string text;
        unsigned line;
    };
    const error_case cases[] = {
        {"$a$ = true |false|r|\n", 1},
        {"$a$ = true| false |r|\n", 1},
        {"$a$=a|b|r|\n$b$=a|b|r|\n$a$=a|b|x|\n", 3},
        {"$fs_root$=a|b|r|\n", 1},
        {"x\n", 1},
        {"; fine\n[section]\n", 2},
        {"$a$=a|b|r|\n\n=\n", 3},
        {"$$=a|b|r|\n", 1},
        {"$a b$=a|b|r|\n", 1},
        {"$a-b$=a|b|r|\n", 1},
        {"$a$ x=a|b|r|\n", 1},
        {"$a$\n", 1},
        {"$a", 1},
        {"$a$", 1},
        {"$a$=", 1},
        {"$a$=a", 1},
        {"$a$=a|", 1},
        {"$a$=a|b", 1},
        {"$a$=a|b\r\n", 1},
        {"$a$=a\n|b|r|\n", 1},
        {"\n\n\n$a$ a|b|r|", 4},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.text);
        xr_file_system fs;
        fs.add_alias("$fs_root$", "c:\\game\\", "");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fs.parse_alias_file(c.text.data(), c.text.size()));
        // The exact comparison also proves that parsing stops at the first bad line, as a second
        // message would fail it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't parse line " + std::to_string(c.line) + "\n");
        EXPECT_TRUE(fs.aliases().empty());
        EXPECT_EQ(fs.find_alias("$fs_root$"), nullptr);
    }
}

TEST(file_system, aliases_by_name)
{
    xr_file_system fs;
    const xr_path_alias* a = fs.add_alias("$a$", "root", "sub");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->path, "root\\sub\\");
    // A taken name gives null and leaves the first definition as it was; the lookup below must
    // return the same pointer as before.
    EXPECT_EQ(fs.add_alias("$a$", "other", ""), nullptr);
    EXPECT_EQ(fs.find_alias("$a$"), a);
    EXPECT_EQ(fs.find_alias("$A$"), nullptr);
    EXPECT_EQ(fs.find_alias("a"), nullptr);
    EXPECT_EQ(fs.add_alias("$b$", "$a$", "x")->path, "root\\sub\\x\\");

    // The starting text shows that a failed resolve does not touch the output.
    std::string path = "unchanged";
    EXPECT_FALSE(fs.resolve_path("$missing$", "f.txt", path));
    EXPECT_EQ(path, "unchanged");
    // The file name is simply appended, which works because the alias path ends in a backslash.
    EXPECT_TRUE(fs.resolve_path("$b$", "f.txt", path));
    EXPECT_EQ(path, "root\\sub\\x\\f.txt");

    // An unknown alias gives null for reading and writing alike; the name is not taken for a
    // folder.
    EXPECT_EQ(fs.open_reader("$missing$", "f.txt"), nullptr);
    EXPECT_EQ(fs.open_writer("$missing$", "f.txt"), nullptr);

    fs.reset();
    EXPECT_TRUE(fs.aliases().empty());
    // Only the addresses are compared, so the shared object is left unchanged for other tests.
    EXPECT_EQ(&xr_file_system::instance(), &xr_file_system::instance());
}

// The folder keeps its drive, its separators as written and the last separator; the extension
// keeps its dot. ASCII letters come out in lower case. A part over 255 characters fails the call
// and clears the outputs that were asked for.
TEST(file_system, split_path)
{
    // The defaults let the rows that succeed stop after the four strings.
    struct split_case {
        std::string path, folder, name, extension;
        bool ok = true;
        const char* too_long = "";  // the part the log names when the split fails
    };
    // Upper-case letters are used for the parts that are too long, so the log check also shows
    // that the message quotes the path as it was given.
    const std::string n255(255, 'n'), n300(300, 'N');
    const std::string d300 = std::string(299, 'D') + "\\";
    // With their trailing backslash: the longest folder that fits, and one more.
    const std::string d255 = std::string(254, 'd') + "\\", d256 = std::string(255, 'd') + "\\";
    // The last dot behind the last separator starts the extension. So File.Name.EXT gives
    // file.name and .ext, .Hidden is all extension, and the dot in dir.v2\file belongs to the
    // folder.
    const split_case cases[] = {
        {"C:\\Dir\\Sub\\File.Name.EXT", "c:\\dir\\sub\\", "file.name", ".ext"},
        {"d:/Models/Actor.ogf", "d:/models/", "actor", ".ogf"},
        {"a/b\\C.d", "a/b\\", "c", ".d"},
        {"File", "", "file", ""},
        {"File.", "", "file", "."},
        {".Hidden", "", "", ".hidden"},
        {"Dir\\", "dir\\", "", ""},
        {"dir.v2\\file", "dir.v2\\", "file", ""},
        {"C:", "c:", "", ""},
        {"C:name.X", "c:", "name", ".x"},
        {"\\\\Server\\Share\\f.txt", "\\\\server\\share\\", "f", ".txt"},
        {"", "", "", ""},
        {"\xC0\xDF.LTX", "", "\xC0\xDF", ".ltx"},  // bytes above ASCII are kept as they are
        // The limits: 255 characters for each part (the drive is not counted in the folder's).
        {"c:\\" + n255 + ".ext", "c:\\", n255, ".ext"},
        {"x\\name." + std::string(254, 'n'), "x\\", "name", "." + std::string(254, 'n')},
        {"c:" + d255 + "f.e", "c:" + d255, "f", ".e"},
        // Beyond them a cut part would name another file or folder: nothing is split.
        {"c:\\" + n300 + ".ext", "", "", "", false, "name has 300"},
        {"x\\name." + n300, "", "", "", false, "extension has 301"},
        {"c:" + d300 + "f.e", "", "", "", false, "folder has 300"},
        {"c:" + d256 + "f.e", "", "", "", false, "folder has 256"},
    };
    for (const split_case& c : cases) {
        // Some paths are over 300 characters long; 40 are enough to tell where a failure lies.
        SCOPED_TRACE(c.path.substr(0, 40));
        // Non-empty starting values tell an output that was cleared from one that was never
        // written.
        std::string folder = "x", name = "x", extension = "x";
        stderr_capture capture;
        EXPECT_EQ(xr_file_system::split_path(c.path.c_str(), &folder, &name, &extension), c.ok);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(extension, c.extension);
        if (c.ok) {
            EXPECT_EQ(capture.text(), "");
        } else {
            // For "c:" followed by 256 characters the message says 256, not 258, because the drive
            // is left out of the count.
            EXPECT_EQ(capture.text(), "can't split the path " + c.path + ": its " + c.too_long +
                                          " characters, more than the limit of 255; use a shorter path\n");
        }
    }
    // Any out may be left out.
    std::string name;
    EXPECT_TRUE(xr_file_system::split_path("A\\B.c", nullptr, &name));
    EXPECT_EQ(name, "b");
    std::string extension;
    EXPECT_TRUE(xr_file_system::split_path("A\\B.c", nullptr, nullptr, &extension));
    EXPECT_EQ(extension, ".c");
    // Only the parts asked for must fit.
    std::string folder;
    // The name has 300 characters, but only the folder is asked for, so the call succeeds.
    EXPECT_TRUE(xr_file_system::split_path(("A\\" + n300).c_str(), &folder));
    EXPECT_EQ(folder, "a\\");
    stderr_capture capture;
    // Now the long name is asked for. The variable still holds "b" from above and must come back
    // empty.
    EXPECT_FALSE(xr_file_system::split_path(("A\\" + n300).c_str(), nullptr, &name));
    EXPECT_EQ(name, "");
    EXPECT_NE(capture.text().find("its name has 300 characters"), std::string::npos);
}

// An empty and a null path both give a table with just $fs_root$ and an empty path. The second
// call starts over, as otherwise its $fs_root$ would be a duplicate of the first.
TEST(file_system, initialize_without_a_path)
{
    xr_file_system fs;
    EXPECT_TRUE(fs.initialize(""));
    EXPECT_EQ(rows(fs), (std::vector<alias_row>{{"$fs_root$", "", "", ""}}));
    EXPECT_TRUE(fs.initialize(nullptr));
    EXPECT_EQ(fs.aliases().size(), 1u);
}

// The folder part of the alias file's path becomes $fs_root$, and then the file's lines are parsed
// on top of it. The same object is initialized again and again, so each step also shows that
// nothing of the previous table survives.
TEST(file_system, initialize_from_the_alias_file)
{
    temp_dir dir;
    std::filesystem::create_directories(dir.file("Bin"));
    // $import$ is rooted in the alias defined one line above it, so the expected paths test a
    // chain of two references.
    dir.write("Bin/xray_path.ltx", "; paths\r\n"
                                   "$logs$ = true| false| $fs_root$| logs\\\r\n"
                                   "$game_meshes$ = true| false| $fs_root$| GameData\\Meshes\r\n"
                                   "$import$ = true| false| $game_meshes$| import\r\n");
    // The host's own path: the folder, then a backslash and the file name.
    const std::string path = dir.file("Bin") + "\\xray_path.ltx";
    xr_file_system fs;
    ASSERT_TRUE(fs.initialize(path.c_str(), 0));
    // Only the folder taken from the path is lower-cased. GameData\Meshes comes from the text and
    // keeps its case.
    const std::string root = ascii_lower(dir.file("Bin")) + "\\";
    EXPECT_EQ(rows(fs), (std::vector<alias_row>{{"$fs_root$", root, "", ""},
                                                {"$logs$", root + "logs\\", "", ""},
                                                {"$game_meshes$", root + "GameData\\Meshes\\", "", ""},
                                                {"$import$", root + "GameData\\Meshes\\import\\", "", ""}}));
    EXPECT_FALSE(fs.read_only());

    // A missing file: no alias at all.
    EXPECT_FALSE(fs.initialize(dir.file("none.ltx").c_str()));
    // The four aliases of the successful call before are gone as well.
    EXPECT_TRUE(fs.aliases().empty());

    // A broken file: nothing is kept, $fs_root$ included.
    dir.write("broken.ltx", "$a$ = a|b|r|\r\n$a$ = a|b|r|\r\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fs.initialize(dir.file("broken.ltx").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't parse line 2\n");
    EXPECT_TRUE(fs.aliases().empty());

    // An alias file in a folder of 259 characters: cut to the splitter's 255, $fs_root$ would
    // be the parent folder and every alias one level too high. It is not read at all (its
    // broken line would say so).
    const std::string long_folder = folder_of_length(dir.path(), 259);
    // Guards the test itself: with a shorter folder the split would succeed and the checks below
    // would test something else.
    ASSERT_EQ(long_folder.size(), 259u);
    std::filesystem::create_directories(long_folder);
    const std::string long_alias_file = long_folder + "\\xray_path.ltx";
    // The second line, "bad", is a parse error. If the file were read after all, its message would
    // show up in the captured text.
    std::ofstream(long_folder + "/xray_path.ltx") << "$logs$ = true| false| $fs_root$| logs\r\nbad\r\n";
    // Fills the table again, so that finding it empty below proves that the failed call cleared
    // it.
    ASSERT_TRUE(fs.initialize(path.c_str(), 0));
    {
        stderr_capture capture;
        EXPECT_FALSE(fs.initialize(long_alias_file.c_str()));
        // The 259 characters of the folder and its closing backslash make 260.
        EXPECT_EQ(capture.text(),
                  "can't split the path " + long_alias_file +
                      ": its folder has 260 characters, more than the limit of 255; use a shorter path\n");
    }
    EXPECT_TRUE(fs.aliases().empty());

    // Comments only: just $fs_root$.
    dir.write("comments.ltx", ";\r\n; nothing here\r\n");
    EXPECT_TRUE(fs.initialize(dir.file("comments.ltx").c_str()));
    EXPECT_EQ(fs.aliases().size(), 1u);
    EXPECT_NE(fs.find_alias("$fs_root$"), nullptr);

    // An empty file reads as an empty alias file.
    dir.write("empty.ltx", "");
    EXPECT_TRUE(fs.initialize(dir.file("empty.ltx").c_str()));
    EXPECT_EQ(fs.aliases().size(), 1u);
}

// Files under 65536 bytes are read into memory, larger ones and those of exactly that size are
// mapped. The dynamic casts tell which reader was chosen.
TEST(file_system, open_reader_reads_below_the_granularity_and_maps_above)
{
    temp_dir dir;
    xr_file_system fs;
    struct size_case {
        size_t size;
        bool mapped;
    };
    // 65535 and 65536 lie on either side of the switch. The last size, 196615, is no multiple of
    // 65536, so a size rounded up to whole blocks would fail.
    const size_case cases[] = {{0, false}, {1, false}, {65535, false}, {65536, true}, {65536 * 3 + 7, true}};
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, '\0');
        // Without i / 251 the bytes would repeat every 256 and data from a wrong offset could
        // match. With it, byte 0 is 0 but byte 65536 is 5.
        for (size_t i = 0; i != c.size; ++i)
            bytes[i] = char(i * 7 + i / 251);
        // The same file is rewritten in each round. The reader is local to the round, so it is
        // gone before the next write, and the last contents remain for the alias check at the end.
        dir.write("f.bin", bytes);
        std::unique_ptr<xr_reader> r = fs.open_reader(dir.file("f.bin").c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->size(), c.size);
        EXPECT_EQ(dynamic_cast<xr_mmap_reader_win32*>(r.get()) != nullptr, c.mapped);
        EXPECT_EQ(dynamic_cast<xr_temp_reader*>(r.get()) != nullptr, !c.mapped);
        // memcmp needs valid pointers even for zero bytes, so an empty file is checked by its size
        // alone.
        if (c.size != 0) {
            EXPECT_EQ(std::memcmp(r->data(), bytes.data(), c.size), 0);
        }
    }
    EXPECT_EQ(fs.open_reader(dir.file("missing.bin").c_str()), nullptr);
    EXPECT_EQ(fs.open_reader(dir.file("").c_str()), nullptr);  // a folder is not a file

    // With an empty second part the alias stands for the temporary folder itself, where f.bin
    // still has the bytes of the last round.
    fs.add_alias("$data$", dir.file("").c_str(), "");
    std::unique_ptr<xr_reader> r = fs.open_reader("$data$", "f.bin");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size(), cases[4].size);
}

// Folders that open_writer has to create get lower-case names, while an existing folder and the
// file itself keep their case.
TEST(file_system, open_writer_creates_missing_folders_in_lower_case)
{
    temp_dir dir;
    std::filesystem::create_directories(std::filesystem::path(dir.path()) / "Keep");
    xr_file_system fs;
    {
        // The inner block destroys the writer, so the file is closed before its size is read.
        std::unique_ptr<xr_writer> w = fs.open_writer((dir.file("Keep") + "\\New One\\Deeper\\File.Bin").c_str());
        ASSERT_NE(w, nullptr);
        EXPECT_NE(dynamic_cast<xr_file_writer_win32*>(w.get()), nullptr);
        w->w_u32(0x01020304);
    }
    EXPECT_EQ(entries(std::filesystem::path(dir.path())), (std::set<std::string>{"Keep"}));
    EXPECT_EQ(entries(std::filesystem::path(dir.path()) / "Keep"), (std::set<std::string>{"new one"}));
    EXPECT_EQ(entries(std::filesystem::path(dir.path()) / "Keep" / "new one"), (std::set<std::string>{"deeper"}));
    EXPECT_EQ(entries(std::filesystem::path(dir.path()) / "Keep" / "new one" / "deeper"),
              (std::set<std::string>{"File.Bin"}));
    EXPECT_EQ(
        std::filesystem::file_size(std::filesystem::path(dir.path()) / "Keep" / "new one" / "deeper" / "File.Bin"), 4u);

    // An existing file is truncated.
    {
        // Nothing is written this time, so a size of 0 proves that opening alone drops the four
        // old bytes.
        std::unique_ptr<xr_writer> w = fs.open_writer((dir.file("Keep") + "\\new one\\deeper\\File.Bin").c_str());
        ASSERT_NE(w, nullptr);
    }
    EXPECT_EQ(
        std::filesystem::file_size(std::filesystem::path(dir.path()) / "Keep" / "new one" / "deeper" / "File.Bin"), 0u);

    // Through an alias.
    fs.add_alias("$out$", dir.file("").c_str(), "Out");
    {
        // The alias was defined with "Out", but the folder did not exist, so it is created as
        // "out".
        std::unique_ptr<xr_writer> w = fs.open_writer("$out$", "x.object");
        ASSERT_NE(w, nullptr);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(dir.path()) / "out" / "x.object"));
}

// Two targets that can't be opened: one needs a folder where a regular file stands, the other is a
// folder itself. Both give null.
TEST(file_system, open_writer_behind_a_file_fails)
{
    temp_dir dir;
    dir.write("plain", "x");
    xr_file_system fs;
    EXPECT_EQ(fs.open_writer((dir.file("plain") + "\\sub\\f.bin").c_str()), nullptr);
    EXPECT_EQ(fs.open_writer(dir.file("").c_str()), nullptr);
}

TEST(file_system, open_writer_under_a_folder_too_long_to_split_makes_nothing)
{
    temp_dir dir;
    xr_file_system fs;
    // Cut to 255 characters the folder would be another one: nothing may be made or written.
    const std::string folder = folder_of_length(dir.file("Missing"), 300);
    // The folder has 300 characters and the backslash added here counts with it, so the log says
    // 301.
    const std::string path = folder + "\\f.bin";
    {
        stderr_capture capture;
        EXPECT_EQ(fs.open_writer(path.c_str()), nullptr);
        EXPECT_EQ(capture.text(),
                  "can't split the path " + path +
                      ": its folder has 301 characters, more than the limit of 255; use a shorter path\n");
    }
    // Not even the first missing level, which would fit the limit by itself, may be left behind.
    EXPECT_TRUE(entries(std::filesystem::path(dir.path())).empty());
    // The same for a whole-file write, which writes through a temporary file beside the target.
    {
        stderr_capture capture;
        EXPECT_FALSE(fs.write_file(path.c_str(), "x", 1));
        // The name that is split is the temporary one: the target with .~, the process id and
        // -0.tmp behind it. Only the file name grew, so the folder still counts 301.
        EXPECT_NE(capture.text().find("can't split the path " + path + ".~" + std::to_string(getpid()) +
                                      "-0.tmp: its folder has 301 characters"),
                  std::string::npos)
            << capture.text();
    }
    EXPECT_TRUE(entries(std::filesystem::path(dir.path())).empty());

    // Under a long folder that exists the file is made: only a missing folder needs the split.
    std::filesystem::create_directories(folder);
    {
        std::unique_ptr<xr_writer> w = fs.open_writer(path.c_str());
        ASSERT_NE(w, nullptr);
        w->w_u8(1);
    }
    // Reads with a slash what was opened with a backslash; both spellings name the same file.
    EXPECT_EQ(std::filesystem::file_size(folder + "/f.bin"), 1u);
}

// In read-only mode writes and folder creation report success and log what they would have done,
// but the disk stays as it is.
TEST(file_system, read_only_mode)
{
    temp_dir dir;
    // An empty alias file is enough, because only the mode passed along with it matters here.
    dir.write("ro.ltx", "");
    xr_file_system fs;
    ASSERT_TRUE(fs.initialize(dir.file("ro.ltx").c_str(), xr_file_system::fs_read_only));
    EXPECT_TRUE(fs.read_only());

    const std::string target = dir.file("sub") + "\\f.bin";
    testing::internal::CaptureStderr();
    std::unique_ptr<xr_writer> w = fs.open_writer(target.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fs_ro: writing " + target + "\n");
    ASSERT_NE(w, nullptr);
    EXPECT_NE(dynamic_cast<xr_fake_writer*>(w.get()), nullptr);
    w->w_u32(1);
    w.reset();

    const std::string folder = dir.file("made") + "\\a\\";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(fs.create_path(folder.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fs_ro: creating path " + folder + "\n");
    // One listing covers both calls: neither "sub" nor "made" exists.
    EXPECT_EQ(entries(std::filesystem::path(dir.path())), (std::set<std::string>{"ro.ltx"}));

    // The log ignores the mode.
    w = fs.open_writer(target.c_str(), true);
    // The extra argument gives a real writer despite the mode, and the missing folder "sub" is
    // created for it too.
    ASSERT_NE(w, nullptr);
    EXPECT_NE(dynamic_cast<xr_file_writer_win32*>(w.get()), nullptr);
    w.reset();
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(dir.path()) / "sub" / "f.bin"));
}

TEST(file_system, create_path)
{
    temp_dir dir;
    dir.write("file", "x");
    xr_file_system fs;
    struct create_case {
        std::string path;
        bool ok;
    };
    // The rows share one folder and run in this order: the second adds d beside c, and the third
    // finds a\b already made by the first. The doubled slash in "x//y/z" makes no level of its
    // own.
    const create_case cases[] = {
        {dir.file("a") + "\\b\\c\\", true},   // trailing backslash
        {dir.file("a") + "\\b\\d", true},     // no trailing backslash
        {dir.file("a") + "\\b", true},        // exists already
        {dir.file("x") + "//y/z", true},      // slashes separate too
        {dir.file("file"), false},            // the whole path is a file
        {dir.file("file") + "\\sub", false},  // a prefix is a file
        {"", false},
    };
    for (const create_case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs.create_path(c.path.c_str()), c.ok);
    }
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(dir.path()) / "a" / "b" / "c"));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(dir.path()) / "a" / "b" / "d"));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(dir.path()) / "x" / "y" / "z"));
    // The two failing rows must not have replaced the file with a folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(dir.path()) / "file"));
}
