// How Windows paths find files here: separators, drives, dot elements and letter case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform_test_util.h"
#include "windows.h"

namespace {

using brakka::temp_dir;
using brakka::platform::testing::current_directory;
using brakka::platform::testing::error_text;
using brakka::platform::testing::read_through_api;
using brakka::platform::testing::windows_style;
using brakka::platform::testing::write_file;

// Reads the folder directly, not through the calls under test, so the names come back in the case
// stored on disk. The iterator's order is unspecified, hence the sort, which is by byte.
std::vector<std::string> entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(path_resolution, separators_drive_and_dot_elements_reach_the_same_file)
{
    temp_dir tmp;
    write_file(tmp.file("gamedata/meshes/actor.ogf"), "actor");
    const std::string root = tmp.path();
    const std::string win = windows_style(root);
    // The d: spelling puts a drive in front of an absolute path, and the fourth drops the first
    // three characters of win to leave a rooted path without a drive; both must reach the same
    // file. The last one climbs out of meshes and gamedata and comes back down.
    const std::vector<std::string> spellings = {
        root + "/gamedata/meshes/actor.ogf",
        win + "\\gamedata\\meshes\\actor.ogf",
        "d:" + root + "/gamedata\\meshes/actor.ogf",
        "\\" + win.substr(3) + "\\gamedata\\meshes\\actor.ogf",
        win + "\\\\gamedata\\.\\meshes\\\\actor.ogf",
        win + "\\gamedata\\textures\\..\\meshes\\actor.ogf",  // ".." is folded even past a missing folder
        win + "\\gamedata\\meshes\\..\\..\\gamedata\\meshes\\actor.ogf",
    };
    for (const std::string& name : spellings)
        EXPECT_EQ(read_through_api(name), "actor") << name;
}

TEST(path_resolution, relative_paths_start_at_the_current_directory)
{
    temp_dir tmp;
    write_file(tmp.file("logs/pelko.log"), "log");
    write_file(tmp.file("top.txt"), "top");
    // Declared after tmp and so destroyed before it.
    current_directory cd(tmp.file("logs"));
    EXPECT_EQ(read_through_api("pelko.log"), "log");
    EXPECT_EQ(read_through_api(".\\pelko.log"), "log");
    EXPECT_EQ(read_through_api("..\\top.txt"), "top");
    EXPECT_EQ(read_through_api("..\\LOGS\\Pelko.LOG"), "log");
    EXPECT_EQ(GetFileAttributesA("."), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(path_resolution, every_element_matches_ignoring_ascii_case)
{
    temp_dir tmp;
    write_file(tmp.file("GameData/Meshes/Actors/Stalker.OGF"), "stalker");
    const std::string win = windows_style(tmp.path());
    EXPECT_EQ(read_through_api(win + "\\gamedata\\meshes\\actors\\stalker.ogf"), "stalker");
    EXPECT_EQ(read_through_api(win + "\\GAMEDATA\\MESHES\\ACTORS\\STALKER.OGF"), "stalker");
    EXPECT_EQ(GetFileAttributesA((win + "\\gamedata\\MESHES").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // Case folding is ASCII only: bytes above 127 must match exactly.
    write_file(tmp.file("\xc0\xc1.txt"), "cyrillic");
    // The extension still folds, because .TXT is ASCII, while the two high bytes are the same as
    // on disk. In the next line they are 0xE0 and 0xE1, their lower-case forms in Windows-1251,
    // and the file is not found.
    EXPECT_EQ(read_through_api(win + "\\\xc0\xc1.TXT"), "cyrillic");
    EXPECT_EQ(read_through_api(win + "\\\xe0\xe1.txt"), error_text(ERROR_FILE_NOT_FOUND));
}

TEST(path_resolution, exact_name_first_then_the_first_case_variant_in_byte_order)
{
    temp_dir tmp;
    // Three folders whose names differ only in case need a file system that tells case apart;
    // elsewhere the writes would land in one folder and the contents below could not differ.
    write_file(tmp.file("Data/file"), "Data");
    write_file(tmp.file("DATA/file"), "DATA");
    write_file(tmp.file("data/file"), "data");
    const std::string win = windows_style(tmp.path());
    EXPECT_EQ(read_through_api(win + "\\Data\\file"), "Data");
    EXPECT_EQ(read_through_api(win + "\\DATA\\file"), "DATA");
    EXPECT_EQ(read_through_api(win + "\\data\\file"), "data");
    EXPECT_EQ(read_through_api(win + "\\dATA\\file"), "DATA");  // "DATA" sorts before "Data" and "data"
}

TEST(path_resolution, new_entries_keep_their_case_under_a_parent_found_ignoring_case)
{
    temp_dir tmp;
    std::filesystem::create_directories(tmp.file("Import/Objects"));
    const std::string win = windows_style(tmp.path());

    // Folders on the way are looked up ignoring case, so import\objects leads to Import/Objects;
    // the last element does not exist yet and is created as spelled.
    HANDLE file = CreateFileA((win + "\\import\\objects\\NewModel.Object").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(CreateDirectoryA((win + "\\IMPORT\\Motions").c_str(), nullptr));

    // A second folder named import or IMPORT would show here as an extra entry.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"Import"});
    EXPECT_EQ(entries(tmp.file("Import")), (std::vector<std::string>{"Motions", "Objects"}));
    EXPECT_EQ(entries(tmp.file("Import/Objects")), std::vector<std::string>{"NewModel.Object"});
}

TEST(path_resolution, an_existing_file_is_replaced_under_its_own_name)
{
    temp_dir tmp;
    write_file(tmp.file("Models/Actor.OGF"), "old content");
    const std::string name = windows_style(tmp.path()) + "\\models\\actor.ogf";

    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Opening succeeds, yet CREATE_ALWAYS reports through the last error that the file was there
    // before. Check it before another API call can replace it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
    CloseHandle(file);

    EXPECT_EQ(entries(tmp.file("Models")), std::vector<std::string>{"Actor.OGF"});
    // CREATE_ALWAYS empties the file first; without that, three bytes written over "old content"
    // would leave "new content".
    EXPECT_EQ(read_through_api(name), "new");
}

TEST(path_resolution, the_drive_alone_is_the_root)
{
    for (const char* root : {"C:", "C:\\", "c:/", "\\", "/"}) {
        EXPECT_EQ(GetFileAttributesA(root), FILE_ATTRIBUTE_DIRECTORY) << root;
        // The root cannot be created again, and the error must be that of an existing folder.
        EXPECT_FALSE(CreateDirectoryA(root, nullptr)) << root;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << root;
    }
}

}  // namespace
