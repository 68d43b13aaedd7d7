// Read-only file mappings and the system facts that decide when the file system maps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform_test_util.h"
#include "windows.h"

namespace {

using brakka::temp_dir;
using brakka::platform::testing::write_file;

// Byte i is (i * 7 + i / 251) mod 256. The first term alone repeats every 256 bytes, so aligned
// blocks would all look alike; the second shifts the sequence by one every 251 bytes. At 65536 the
// terms give 0 and 261, so the value is 5 and not the 0 at offset 0: a view taken from the wrong
// offset fails its comparison.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i != size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A missing file gives INVALID_HANDLE_VALUE, not nullptr, so callers compare with that before they
// map. The caller closes the handle.
HANDLE open_for_reading(const std::string& name)
{
    return CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST(system_info, granularity_and_page_size)
{
    SYSTEM_INFO info;
    // Filled with a marker first, so the two equality checks below cannot pass on a field that the
    // call left unwritten.
    std::memset(&info, 0xCD, sizeof(info));
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_EQ(info.dwPageSize, DWORD(::sysconf(_SC_PAGESIZE)));
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

TEST(file_mapping, a_file_of_exactly_the_granularity_maps_whole)
{
    temp_dir tmp;
    const std::string content = pattern(65536);
    write_file(tmp.file("model.ogf"), content);

    HANDLE file = open_for_reading(tmp.file("model.ogf"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    ASSERT_EQ(size.QuadPart, 65536);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, DWORD(size.QuadPart), nullptr);
    ASSERT_NE(mapping, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE_T(size.QuadPart));
    ASSERT_NE(view, nullptr);
    // The view stays readable after both handles are closed, as on Windows.
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(std::memcmp(view, content.data(), content.size()), 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST(file_mapping, views_at_granularity_offsets)
{
    temp_dir tmp;
    // Three whole units plus a tail: the file has 196708 bytes, so the last offset a view may
    // start at is 196608, with 100 bytes behind it.
    const std::string content = pattern(3 * 65536 + 100);
    write_file(tmp.file("big.bin"), content);
    HANDLE file = open_for_reading(tmp.file("big.bin"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);

    const void* second = MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 65536);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::memcmp(second, content.data() + 65536, 65536), 0);
    const void* rest = MapViewOfFile(mapping, FILE_MAP_READ, 0, 3 * 65536, 0);  // 0: up to the end
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(std::memcmp(rest, content.data() + 3 * 65536, 100), 0);

    struct refusal {
        DWORD access;
        DWORD offset;
        SIZE_T bytes;
        DWORD error;
    };
    // Row by row: 4096 is not a multiple of 65536; 262144 is one but lies past the end at 196708;
    // 196608 + 101 ends one byte too far, where 100 would fit; and a mapping made with
    // PAGE_READONLY grants no write view.
    const refusal refusals[] = {
        {FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
        {FILE_MAP_READ, 4 * 65536, 0, ERROR_INVALID_PARAMETER},
        {FILE_MAP_READ, 3 * 65536, 101, ERROR_INVALID_PARAMETER},
        {0x0002 /* FILE_MAP_WRITE */, 0, 0, ERROR_ACCESS_DENIED},
    };
    for (const refusal& r : refusals) {
        EXPECT_EQ(MapViewOfFile(mapping, r.access, 0, r.offset, r.bytes), nullptr) << r.offset;
        EXPECT_EQ(GetLastError(), r.error) << r.offset;
    }
    EXPECT_TRUE(UnmapViewOfFile(rest));
    EXPECT_TRUE(UnmapViewOfFile(second));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

TEST(file_mapping, what_cannot_be_mapped)
{
    temp_dir tmp;
    write_file(tmp.file("empty.bin"), "");
    write_file(tmp.file("small.bin"), "abc");

    HANDLE empty = open_for_reading(tmp.file("empty.bin"));
    ASSERT_NE(empty, INVALID_HANDLE_VALUE);
    // Size 0 asks for the whole file, which is no bytes here, and that has its own error.
    EXPECT_EQ(CreateFileMappingA(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
    CloseHandle(empty);

    HANDLE small = open_for_reading(tmp.file("small.bin"));
    ASSERT_NE(small, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileMappingA(small, nullptr, PAGE_READONLY, 0, 4, nullptr), nullptr);  // larger than the file
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateFileMappingA(small, nullptr, 0x04 /* PAGE_READWRITE */, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // On Windows this handle value asks for memory backed by the paging file; here it is expected
    // to be refused as a bad handle.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 3, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // Closed before the writer opens: share mode 0 there asks for sole access, which on Windows
    // fails while another handle is open.
    CloseHandle(small);

    HANDLE writer = CreateFileA((tmp.file("small.bin")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Even a read-only mapping needs a handle with read access, and this one was opened with
    // GENERIC_WRITE alone.
    EXPECT_EQ(CreateFileMappingA(writer, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(writer);
}

TEST(file_mapping, only_a_view_start_can_be_unmapped)
{
    temp_dir tmp;
    const std::string content = pattern(2 * 65536);
    write_file(tmp.file("two.bin"), content);
    HANDLE file = open_for_reading(tmp.file("two.bin"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));

    // Null, one byte in, one page in and one granularity unit in. The last has the alignment of a
    // real view start, so testing the alignment alone would not refuse it. The file spans two
    // units so that view + 65536 still lies inside the view.
    for (const void* wrong : {static_cast<const void*>(nullptr), static_cast<const void*>(view + 1),
                              static_cast<const void*>(view + page), static_cast<const void*>(view + 65536)}) {
        EXPECT_FALSE(UnmapViewOfFile(wrong));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    }
    // The refused calls left the view whole.
    EXPECT_EQ(std::memcmp(view, content.data(), content.size()), 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
