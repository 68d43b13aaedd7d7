// CreateFileA and the handle calls, attributes, folders and the error codes callers tell apart.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "brakka_desktop.h"
#include "platform_test_util.h"
#include "windows.h"

namespace {

using brakka::temp_dir;
using brakka::platform::testing::read_file;
using brakka::platform::testing::windows_style;
using brakka::platform::testing::write_file;

// Shortcut for CreateFileA with the sharing and attributes that these tests do not vary. It
// returns the raw handle, so the caller must compare it with INVALID_HANDLE_VALUE, read
// GetLastError before another call changes it, and close the handle.
HANDLE open_file(const std::string& name, DWORD access, DWORD disposition)
{
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr DWORD read_write = GENERIC_READ | GENERIC_WRITE;

// Callers choose their reaction by the code, so each refusal is checked for its exact value, along
// with the promise that a refused call neither creates nor changes a file.
TEST(file_errors, each_failure_reports_its_windows_code)
{
    temp_dir tmp;
    write_file(tmp.file("file.txt"), "abc");
    std::filesystem::create_directory(tmp.file("folder"));
    const std::string base = windows_style(tmp.path()) + "\\";
    struct failure {
        const char* name;
        DWORD access;
        DWORD disposition;
        DWORD error;
    };
    // A missing last name gives "file not found", while a missing folder, or a file used as a
    // folder, gives "path not found". An existing folder is "access denied" whatever the letter
    // case or trailing backslash. The last three rows are bad arguments: dispositions run from 1
    // to 5, so 0 and 6 are out of range, and TRUNCATE_EXISTING needs write access.
    const failure failures[] = {
        {"missing.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing.txt", GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing\\file.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"missing\\file.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"file.txt\\inner.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"file.txt\\inner.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"FOLDER", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {"folder\\", GENERIC_READ, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {"new\\", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"file.txt", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"File.TXT", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"file.txt", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
        {"file.txt", GENERIC_READ, TRUNCATE_EXISTING + 1, ERROR_INVALID_PARAMETER},
        {"file.txt", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
    };
    for (const failure& f : failures) {
        // Clears the code left by the previous row, which often is the same one and would hide a
        // call that sets none.
        SetLastError(0);
        EXPECT_EQ(open_file(base + f.name, f.access, f.disposition), INVALID_HANDLE_VALUE) << f.name;
        EXPECT_EQ(GetLastError(), f.error) << f.name << " disposition " << f.disposition;
    }
    // The name with a trailing backslash must not leave a file behind, and the refused CREATE_NEW
    // and TRUNCATE_EXISTING calls must not have emptied the existing one.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("new")));
    EXPECT_EQ(read_file(tmp.file("file.txt")), "abc");

    // The cast gives both elements the same type; with a bare nullptr the list's element type
    // could not be deduced.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(CreateFileA(empty, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
        EXPECT_EQ(GetFileAttributesA(empty), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    }
    // The last row shows that a trailing backslash demands a folder: the file exists, yet its name
    // followed by a backslash is a path that is not found.
    const std::pair<const char*, DWORD> attribute_failures[] = {
        {"missing.txt", ERROR_FILE_NOT_FOUND},
        {"missing\\file.txt", ERROR_PATH_NOT_FOUND},
        {"file.txt\\inner.txt", ERROR_PATH_NOT_FOUND},
        {"file.txt\\", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& [name, error] : attribute_failures) {
        EXPECT_EQ(GetFileAttributesA((base + name).c_str()), INVALID_FILE_ATTRIBUTES) << name;
        EXPECT_EQ(GetLastError(), error) << name;
    }
}

// Runs in a child process: as root it first becomes an unprivileged user, so that permissions
// apply whoever runs the tests.
void report_permission_errors(const std::filesystem::path& folder)
{
    // The folder is opened to others first, since after the switch the process may neither enter
    // it nor change its mode. Without the switch, root would pass the permission checks and no
    // call would fail.
    if (::geteuid() == 0) {
        ::chmod(folder.c_str(), 0755);
        // The group goes first, because once the user is changed the process has lost the right to
        // change its group. Exit code 2 makes the parent's expectation of 0 fail, so a failed
        // switch is not mistaken for a pass.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            std::fprintf(stderr, "cannot drop privileges\n");
            std::exit(2);
        }
    }
    const std::string base = windows_style(folder.string()) + "\\";
    // A call that unexpectedly succeeds leaves its zero, so the printed line shows which of the
    // four went wrong.
    DWORD locked = 0, attributes = 0, read_only = 0, created = 0;
    if (open_file(base + "locked\\file.txt", GENERIC_READ, OPEN_EXISTING) == INVALID_HANDLE_VALUE)
        locked = GetLastError();
    if (GetFileAttributesA((base + "locked\\file.txt").c_str()) == INVALID_FILE_ATTRIBUTES)
        attributes = GetLastError();
    if (open_file(base + "shut\\read_only.txt", GENERIC_WRITE, OPEN_EXISTING) == INVALID_HANDLE_VALUE)
        read_only = GetLastError();
    if (!CreateDirectoryA((base + "shut\\new").c_str(), nullptr))
        created = GetLastError();
    // Written to stderr because that is the stream EXPECT_EXIT matches against its pattern.
    std::fprintf(stderr, "locked=%u attributes=%u read_only=%u created=%u\n", unsigned(locked), unsigned(attributes),
                 unsigned(read_only), unsigned(created));
    std::exit(0);
}

// Mode 0 on "locked" stops any lookup inside it, even for the attributes. "shut" can be entered
// but not written, so its read-only file refuses writing and no folder can be added. All four must
// give 5, which is ERROR_ACCESS_DENIED.
TEST(file_errors, permission_errors_are_access_denied)
{
    temp_dir tmp;
    write_file(tmp.file("locked/file.txt"), "x");
    write_file(tmp.file("shut/read_only.txt"), "x");
    ::chmod((tmp.file("shut/read_only.txt")).c_str(), 0444);
    ::chmod((tmp.file("shut")).c_str(), 0555);
    ::chmod((tmp.file("locked")).c_str(), 0);
    EXPECT_EXIT(report_permission_errors(tmp.path()), ::testing::ExitedWithCode(0),
                "locked=5 attributes=5 read_only=5 created=5");
}

TEST(create_file, dispositions_open_create_and_truncate_as_windows_does)
{
    struct row {
        DWORD disposition;
        bool existing;
        bool succeeds;
        DWORD error;          // the last error afterwards, on success too
        const char* content;  // the file afterwards; null: it does not exist
    };
    // Only the two ALWAYS dispositions succeed on both an existing and a missing file, and they
    // tell the cases apart through the last error: ERROR_ALREADY_EXISTS accompanies a valid
    // handle. CREATE_NEW refuses with the different code ERROR_FILE_EXISTS. CREATE_ALWAYS and
    // TRUNCATE_EXISTING empty the old content, while both OPEN dispositions keep "abc".
    const row rows[] = {
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "abc"},
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "abc"},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "abc"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const row& r : rows) {
        // A new folder for each row, so that a file made by one row cannot count as existing in
        // the next.
        temp_dir tmp;
        const auto path = tmp.file("model.ogf");
        if (r.existing)
            write_file(path, "abc");
        // A value no row expects. It proves that a successful open resets the last error to
        // ERROR_SUCCESS and does not just leave the old code standing.
        SetLastError(12345);
        HANDLE file = open_file(windows_style(path), read_write, r.disposition);
        const std::string label = std::to_string(r.disposition) + (r.existing ? " existing" : " missing");
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, r.succeeds) << label;
        EXPECT_EQ(GetLastError(), r.error) << label;
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        if (r.content == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(path)) << label;
        } else {
            EXPECT_EQ(read_file(path), r.content) << label;
        }
    }
}

// One handle is used throughout, so every expected position follows from the steps before it;
// inserting or moving a read, write or seek shifts the numbers after it.
TEST(file_handles, read_write_and_seek)
{
    temp_dir tmp;
    const std::string name = tmp.file("data.bin");
    HANDLE file = open_file(name, read_write, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr));
    EXPECT_EQ(count, 11u);

    char buffer[32] = {};
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    ASSERT_TRUE(ReadFile(file, buffer, 5, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "hello");
    // The file holds 11 bytes, so 5 back from the end is 6, where "world" starts.
    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "world");  // a read that meets the end is short, not failed
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(count, 0u);
    // The reads left the position at the end, 11, and 3 back from there is 8.
    EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_CURRENT), 8u);

    // A seek before the start fails and leaves the position.
    EXPECT_EQ(SetFilePointer(file, -9, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    // Moving by 0 from the current position is how the position is queried. The error must be
    // cleared on success, because INVALID_SET_FILE_POINTER can also be the low half of a valid
    // 64-bit position and only the last error tells them apart.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 8u);
    EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
    // The methods are 0, 1 and 2, so 3 is an invalid argument.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(SetFilePointer(file, 14, nullptr, FILE_BEGIN), 14u);
    ASSERT_TRUE(WriteFile(file, "!", 1, &count, nullptr));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    // Bytes 11 to 13 are the gap and "!" is byte 14, so the size is 15.
    EXPECT_EQ(size.QuadPart, 15);

    // 64-bit positions go through the high part; without it they cannot be reported.
    LONG high = 1;
    // The high part counts units of 4 GiB, so this position is 4294967296 + 16. Seeking there does
    // not lengthen the file, which is why the content checked at the end is still 15 bytes.
    EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The two halves form one signed number with the low half taken as unsigned: -2 * 4 GiB + (4
    // GiB - 16) is -(4 GiB + 16), which leads from the position above exactly to 0.
    high = -2;
    EXPECT_EQ(SetFilePointer(file, -16, &high, FILE_CURRENT), 0u);  // back by 4 GiB + 16
    EXPECT_EQ(high, 0);
    EXPECT_TRUE(CloseHandle(file));

    // The length is given because the literal contains nulls, at which a plain conversion would
    // stop.
    EXPECT_EQ(read_file(name), std::string("hello world\0\0\0!", 15));
}

TEST(file_handles, access_and_handle_checks)
{
    temp_dir tmp;
    write_file(tmp.file("data.bin"), "abc");
    char buffer[4];
    // Starts at a value no call would produce, so the later check for 0 proves that a refused
    // write still sets the count.
    DWORD count = 99;

    HANDLE reader = open_file(tmp.file("data.bin"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(count, 0u);
    // The reader is still open on the same file, so this expects its share mode not to refuse a
    // second handle for writing.
    HANDLE writer = open_file(tmp.file("data.bin"), GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadFile(writer, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // A mapping handle is not a file handle.
    HANDLE mapping = CreateFileMappingA(reader, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // CreateFileMappingA reports failure with null, unlike CreateFileA with its
    // INVALID_HANDLE_VALUE.
    ASSERT_NE(mapping, nullptr);
    LARGE_INTEGER size;
    EXPECT_FALSE(GetFileSizeEx(mapping, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFile(mapping, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // These are the two values that failed opens return, so a caller who skips the check gets an
    // error code here and not a crash.
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(ReadFile(bad, buffer, sizeof(buffer), &count, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    // A mapping handle is closed by the same call as file handles, even though the file functions
    // refused it.
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(writer));
    EXPECT_TRUE(CloseHandle(reader));
}

// On Linux every write to /dev/full fails for lack of space, which gives a real system error
// without filling a disk. The count must drop from 99 to 0 because nothing landed.
TEST(file_handles, a_full_disk_fails_the_write)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    HANDLE file = open_file("/dev/full", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(file, "data", 4, &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
    CloseHandle(file);
}

// Runs in a child process whose file size limit lets only the first ten bytes land.
void report_short_write(const std::string& name)
{
    // Exceeding the file size limit raises this signal, which by default ends the process. When it
    // is ignored, the write returns an error instead and the code under test can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::exit(2);
    // Only the soft limit is lowered, so the process may raise it again afterwards without
    // privileges.
    const rlim_t previous = limit.rlim_cur;
    limit.rlim_cur = 10;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::exit(2);
    HANDLE file = open_file(name, GENERIC_WRITE, CREATE_ALWAYS);
    const std::string data(100, 'x');
    DWORD written = 0;
    BOOL ok = WriteFile(file, data.data(), DWORD(data.size()), &written, nullptr);
    // Saved at once, before the limit is restored and the report printed, so that no later call
    // can change it.
    const DWORD error = GetLastError();
    // The report goes to a captured file too, which the limit would cut short.
    limit.rlim_cur = previous;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::fprintf(stderr, "ok=%d written=%u error=%u\n", ok, unsigned(written), unsigned(error));
    // Leaves without destroying the locals of the calling test, so the child does not run the
    // destructor of the temp_dir whose file the parent reads next.
    std::exit(0);
}

TEST(file_handles, a_short_write_reports_what_landed)
{
    temp_dir tmp;
    // 10 of the 100 bytes fit under the limit. The call counts as failed, yet still reports those
    // 10, and 112 is ERROR_DISK_FULL. The parent then finds the same 10 bytes in the file.
    EXPECT_EXIT(report_short_write(tmp.file("out.bin")), ::testing::ExitedWithCode(0), "ok=0 written=10 error=112");
    EXPECT_EQ(read_file(tmp.file("out.bin")), std::string(10, 'x'));
}

TEST(file_attributes, folders_files_and_read_only_files)
{
    temp_dir tmp;
    write_file(tmp.file("Folder/file.txt"), "x");
    write_file(tmp.file("Folder/read_only.txt"), "x");
    ::chmod((tmp.file("Folder/read_only.txt")).c_str(), 0444);
    const std::string base = windows_style(tmp.path()) + "\\";
    // The folder was made as "Folder", so these lookups also depend on letter case being ignored.
    // The comparisons are for equality, not for single bits: FILE_ATTRIBUTE_NORMAL appears only
    // when no other attribute applies.
    EXPECT_EQ(GetFileAttributesA((base + "folder").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA((base + "folder\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA((base + "folder\\file.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA((base + "folder\\read_only.txt").c_str()), FILE_ATTRIBUTE_READONLY);
}

TEST(create_directory, one_folder_at_a_time)
{
    temp_dir tmp;
    write_file(tmp.file("file.txt"), "x");
    const std::string base = windows_style(tmp.path()) + "\\";
    // The order matters, since each name lies inside the folder made before it. "A\B\c" must find
    // the existing "a\b" and not start a second tree, and the last name adds forward slashes and a
    // trailing one.
    for (const char* name : {"a", "a\\b", "A\\B\\c", "a/b/c/d/"})
        EXPECT_TRUE(CreateDirectoryA((base + name).c_str(), nullptr)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("a/b/c/d")));

    // Any existing entry counts as already there, a file as well as a folder. Missing parents are
    // not made on the way, so "x\y" fails, and the check for "x" at the end confirms that nothing
    // was left behind.
    const std::pair<const char*, DWORD> failures[] = {
        {"a", ERROR_ALREADY_EXISTS},        {"A\\b\\C", ERROR_ALREADY_EXISTS}, {"a\\b\\c\\d\\", ERROR_ALREADY_EXISTS},
        {"file.txt", ERROR_ALREADY_EXISTS}, {"x\\y", ERROR_PATH_NOT_FOUND},    {"file.txt\\sub", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& [name, error] : failures) {
        EXPECT_FALSE(CreateDirectoryA((base + name).c_str(), nullptr)) << name;
        EXPECT_EQ(GetLastError(), error) << name;
    }
    EXPECT_FALSE(CreateDirectoryA("", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("x")));
}

}  // namespace

namespace {

TEST(move_and_delete, rename_replace_and_refusals)
{
    temp_dir tmp;
    write_file(tmp.file("a.bin"), "new");
    write_file(tmp.file("b.bin"), "old");
    std::filesystem::create_directory(tmp.file("folder"));
    const std::string base = windows_style(tmp.path()) + "\\";
    struct row {
        const char* from;
        const char* to;
        DWORD flags;
        bool ok;
        DWORD error;
    };
    // The rows run in order on the same files. The last one can only succeed if the four refusals
    // before it left "a.bin" in place. It also finds that file under the name "A.BIN", and
    // replaces "b.bin" because the flag allows it; without the flag, the first row is refused. A
    // folder is not replaced even with the flag.
    const row rows[] = {
        {"a.bin", "b.bin", 0, false, ERROR_ALREADY_EXISTS},
        {"missing.bin", "c.bin", 0, false, ERROR_FILE_NOT_FOUND},
        {"a.bin", "folder", MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
        {"a.bin", "no\\such\\c.bin", 0, false, ERROR_PATH_NOT_FOUND},
        {"A.BIN", "b.bin", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
        SetLastError(0);
        EXPECT_EQ(MoveFileExA((base + r.from).c_str(), (base + r.to).c_str(), r.flags) != FALSE, r.ok);
        if (!r.ok) {
            EXPECT_EQ(GetLastError(), r.error);
        }
    }
    // The content shows that the file itself was moved over the old one, not merely that the call
    // returned success.
    EXPECT_EQ(read_file(tmp.file("b.bin")), "new");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("a.bin")));
    // A device is never replaced.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(MoveFileExA((base + "b.bin").c_str(), "/dev/full", MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }

    EXPECT_FALSE(DeleteFileA((base + "folder").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileA((base + "a.bin").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // A different letter case from the name on disk, so deleting also has to find the file
    // regardless of case.
    EXPECT_TRUE(DeleteFileA((base + "B.bin").c_str()));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("b.bin")));
}

// The space is a budget that writes use up: "abc" takes 3 of the 5 bytes, "defg" gets only the 2
// left and fails with that count, and "h" gets none. With the limit lifted, "i" follows directly
// after the partial write, which gives "abcdei".
TEST(disk_space, writes_stop_when_the_disk_fills)
{
    temp_dir tmp;
    const std::string name = windows_style(tmp.file("f.bin"));
    HANDLE file = open_file(name, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Set after the file is open, so that only the writes below are affected.
    brakka::platform::set_disk_space(5);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_FALSE(WriteFile(file, "defg", 4, &written, nullptr));
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_FALSE(WriteFile(file, "h", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    // Negative means no limit. The setting is not tied to the handle, so it has to be lifted
    // before the test ends or writes in later tests would fail.
    brakka::platform::set_disk_space(-1);
    EXPECT_TRUE(WriteFile(file, "i", 1, &written, nullptr));
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(read_file(tmp.file("f.bin")), "abcdei");
    EXPECT_FALSE(FlushFileBuffers(INVALID_HANDLE_VALUE));
}

}  // namespace
