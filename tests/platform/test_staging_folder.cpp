// A batch's staging folder: which files are in it (their saves leave the sync to the batch), and
// that the names in it are matched exactly while every other folder still ignores case.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "brakka_desktop.h"
#include "platform_test_util.h"
#include "windows.h"

namespace {

using brakka::temp_dir;
using brakka::platform::is_staged_file;
using brakka::platform::set_staging_folder;
using brakka::platform::testing::write_file;

bool found(const std::string& name)
{
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(staging_folder, only_the_files_right_in_it_are_staged_and_its_names_match_exactly)
{
    temp_dir tmp;
    const std::string folder = tmp.file("out/.brakka-staging-1");
    write_file(folder + "/Staged.object", "s");
    write_file(tmp.file("out/Other.object"), "o");

    set_staging_folder(folder);
    const std::vector<std::pair<std::string, bool>> cases = {
        {folder + "/a.object", true},
        {folder + "/a.object.~12-0.tmp", true},
        {folder + "/sub/a.object", false},  // below it, not in it
        {folder + "x/a.object", false},     // a folder whose name starts with its name
        {folder, false},
        {folder + "/", false},
        {tmp.file("out/a.object"), false},
        {"a.object", false},
    };
    for (const auto& [path, staged] : cases)
        EXPECT_EQ(is_staged_file(path), staged) << path;
    EXPECT_TRUE(found(folder + "/Staged.object"));
    EXPECT_FALSE(found(folder + "/STAGED.OBJECT"));
    EXPECT_TRUE(found(tmp.file("out/OTHER.OBJECT")));

    // None: every file is synced and every folder ignores case again.
    set_staging_folder("");
    EXPECT_FALSE(is_staged_file(folder + "/a.object"));
    EXPECT_TRUE(found(folder + "/STAGED.OBJECT"));
    // A folder that is not there stages nothing.
    set_staging_folder(tmp.file("missing"));
    EXPECT_FALSE(is_staged_file(tmp.file("missing/a.object")));
    set_staging_folder("");
}

}  // namespace
