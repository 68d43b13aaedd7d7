// The record of the last failed create or write, which lets the program say why a plug-in's
// save failed, and the console hook through which the program sees the plug-ins' lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "brakka_desktop.h"
#include "platform_test_util.h"
#include "stderr_capture.h"
#include "windows.h"

using namespace brakka::platform::testing;
using brakka::temp_dir;

namespace {

HANDLE create(const std::string& name, DWORD disposition = CREATE_ALWAYS)
{
    return CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(failed_write, each_failed_create_or_write_is_recorded_with_the_systems_reason)
{
    temp_dir tmp;
    write_file(tmp.file("plain"), "x");
    brakka::platform::forget_failed_write();
    EXPECT_EQ(brakka::platform::last_failed_write().system_error, 0);

    // Below a file: the file is named, not the name asked for.
    EXPECT_EQ(create(windows_style(tmp.file("plain/sub/f.object"))), INVALID_HANDLE_VALUE);
    brakka::platform::failed_write failure = brakka::platform::last_failed_write();
    EXPECT_EQ(failure.operation, "create");
    EXPECT_EQ(failure.system_error, ENOTDIR);
    EXPECT_EQ(failure.path, tmp.file("plain"));

    // A folder where the file would go.
    std::filesystem::create_directories(tmp.file("folder"));
    EXPECT_EQ(create(tmp.file("folder")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(brakka::platform::last_failed_write().system_error, EISDIR);

    // A failed open for reading is a question, not a failed write; CREATE_NEW on an existing
    // name is how fresh names are found.
    brakka::platform::forget_failed_write();
    EXPECT_EQ(CreateFileA(tmp.file("missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(create(tmp.file("plain"), CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(brakka::platform::last_failed_write().system_error, 0);

    // A full disk.
    HANDLE file = create(tmp.file("full.bin"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    brakka::platform::set_disk_space(2);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(file, "abcd", 4, &written, nullptr));
    brakka::platform::set_disk_space(-1);
    failure = brakka::platform::last_failed_write();
    EXPECT_EQ(failure.operation, "write");
    EXPECT_EQ(failure.system_error, ENOSPC);
    EXPECT_EQ(failure.path, tmp.file("full.bin"));
    CloseHandle(file);

    // A folder that cannot be made below a file.
    EXPECT_FALSE(CreateDirectoryA(tmp.file("plain/new").c_str(), nullptr));
    EXPECT_EQ(brakka::platform::last_failed_write().operation, "create the folder");
    EXPECT_EQ(brakka::platform::last_failed_write().system_error, ENOTDIR);
}

class collector : public brakka::platform::console_listener {
public:
    void console_line(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

TEST(console_hook, a_listener_gets_every_line_in_place_of_the_stream)
{
    collector listener;
    brakka::stderr_capture capture;
    brakka::platform::set_console_listener(&listener);
    std::fputs("one\n", stderr);
    std::fflush(stderr);
    std::fwrite("two\nthr", 1, 7, stderr);
    std::fflush(stderr);
    std::fputs("ee\n", stderr);
    std::fflush(stderr);
    brakka::platform::set_console_listener(nullptr);
    std::fputs("after\n", stderr);
    std::fflush(stderr);
    EXPECT_EQ(listener.lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(capture.text(), "after\n");
}

}  // namespace
