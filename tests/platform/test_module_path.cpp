// The main module's path and trimming it to its folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "brakka_desktop.h"
#include "shlwapi.h"
#include "windows.h"

namespace {

using brakka::platform::set_main_module_path;

class module_path : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a path set by one test is not left behind for the next.
    void TearDown() override { set_main_module_path(""); }
};

TEST_F(module_path, the_set_path_is_copied_within_the_buffer)
{
    const std::string path = "/opt/host/brakka";  // 16 characters
    set_main_module_path(path);
    struct row {
        DWORD size;
        DWORD result;
        const char* text;
        DWORD error;
    };
    // The size counts the terminating zero: 17 holds all 16 characters, 16 holds 15 of them and 5
    // holds four. When the path does not fit, the result equals the size passed, which is how a
    // caller can tell truncation.
    const row rows[] = {
        {276, 16, "/opt/host/brakka", ERROR_SUCCESS},
        {17, 16, "/opt/host/brakka", ERROR_SUCCESS},
        {16, 16, "/opt/host/brakk", ERROR_INSUFFICIENT_BUFFER},  // truncated: the whole size is reported
        {5, 5, "/opt", ERROR_INSUFFICIENT_BUFFER},
        {1, 1, "", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const row& r : rows) {
        char buffer[300];
        // The marker reveals a write past the given size. Reading buffer[r.size] stays in range
        // because the largest size, 276, is below 300.
        std::memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, r.size), r.result) << r.size;
        EXPECT_STREQ(buffer, r.text) << r.size;
        EXPECT_EQ(buffer[r.size], '#') << "wrote past the buffer of " << r.size;
        EXPECT_EQ(GetLastError(), r.error) << r.size;
    }
    char untouched = '#';
    EXPECT_EQ(GetModuleFileNameA(nullptr, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST_F(module_path, without_a_set_path_it_is_the_running_program)
{
    set_main_module_path("");
    char buffer[4096];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    ASSERT_GT(n, 0u);
    // n leaves out the terminating zero, so it is the exact length of the path.
    EXPECT_EQ(std::string(buffer, n), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST_F(module_path, other_modules_are_not_known)
{
    char buffer[64];
    // The buffer's address merely serves as a non-null handle that belongs to no module.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(buffer), buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(path_remove_file_spec, removes_the_last_element_and_keeps_a_root)
{
    struct row {
        const char* before;
        const char* after;
        BOOL removed;
    };
    const row rows[] = {
        {"C:\\games\\host\\host.exe", "C:\\games\\host", TRUE},
        {"/usr/bin/brakka", "/usr/bin", TRUE},
        {"/usr/bin\\brakka", "/usr/bin", TRUE},
        {"C:\\games/host.exe", "C:\\games", TRUE},
        {"C:\\games\\", "C:\\games", TRUE},
        {"C:\\host.exe", "C:\\", TRUE},
        {"C:/host.exe", "C:/", TRUE},
        {"C:\\", "C:\\", FALSE},
        {"C:host.exe", "C:", TRUE},
        {"C:", "C:", FALSE},
        {"/brakka", "/", TRUE},
        {"\\brakka", "\\", TRUE},
        {"/", "/", FALSE},
        {"brakka", "", TRUE},
        {"", "", FALSE},
    };
    for (const row& r : rows) {
        char buffer[64];
        std::strcpy(buffer, r.before);
        EXPECT_EQ(PathRemoveFileSpecA(buffer), r.removed) << r.before;
        EXPECT_STREQ(buffer, r.after) << r.before;
    }
    EXPECT_FALSE(PathRemoveFileSpecA(nullptr));
}

}  // namespace
