/*
 * Compares the bytes that the chunk writers produce with layouts spelled out by hand. One table of
 * cases, each a function on the common xr_writer interface, runs through the memory writer, the
 * counting writer and the file writer, so all three have to agree. The other tests cover seeks,
 * misuse that must stop the program, file errors that must only set a flag or return false, and a
 * buffer placed in front of another writer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <windows.h>

#include "temp_dir.h"
#include "xr_file_system.h"
#include "xr_vector3.h"
#include "xr_writer.h"

namespace brakka {
namespace {

using bytes = std::vector<u8>;

// Spells out the low byte first without the writer's help, whatever the machine's byte order:
// le32(0x3F800000) is 00 00 80 3F.
bytes le32(u32 v)
{
    return {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// write takes the base type, so the same steps can drive any writer; expected is the complete
// output.
struct layout_case {
    const char* what;
    std::function<void(xr_writer&)> write;
    bytes expected;
};

std::vector<layout_case> layout_cases()
{
    std::vector<layout_case> cases;
    cases.push_back({"one chunk",
                     [](xr_writer& w) {
                         w.open_chunk(7);
                         w.w_u32(0x04030201);
                         w.close_chunk();
                     },
                     cat({le32(7), le32(4), {1, 2, 3, 4}})});
    // The outer size counts the inner headers too: 8 + 4 for chunk 2 and 8 + 8 for chunk 3 make
    // 28.
    cases.push_back({"nested chunks",
                     [](xr_writer& w) {
                         w.open_chunk(1);
                         w.open_chunk(2);
                         w.w_u32(0xAAAAAAAA);
                         w.close_chunk();
                         w.open_chunk(3);
                         w.w_u32(0xBBBBBBBB);
                         w.w_u32(0xCCCCCCCC);
                         w.close_chunk();
                         w.close_chunk();
                     },
                     cat({le32(1), le32(28), le32(2), le32(4), le32(0xAAAAAAAA), le32(3), le32(8), le32(0xBBBBBBBB),
                          le32(0xCCCCCCCC)})});
    // A chunk without data still leaves its eight header bytes, with the size 0.
    cases.push_back({"empty chunk",
                     [](xr_writer& w) {
                         w.open_chunk(0x1234);
                         w.close_chunk();
                     },
                     cat({le32(0x1234), le32(0)})});
    // The size is known only at the close and goes into the header then. The position has to
    // return to the end afterwards, or the u16 would overwrite earlier bytes.
    cases.push_back({"writes after a close append",
                     [](xr_writer& w) {
                         w.open_chunk(1);
                         w.w_u8(9);
                         w.close_chunk();
                         w.w_u16(0x0102);
                     },
                     cat({le32(1), le32(1), {9, 2, 1}})});
    // Ids come from the item's index, starting at 0, and each size includes the string's zero: 2,
    // 3 and 1.
    cases.push_back({"write_chunks numbers the chunks",
                     [](xr_writer& w) {
                         std::vector<std::string> items = {"a", "bc", ""};
                         w.write_chunks(items, [](const std::string& s, xr_writer& out) { out.w_string(s); });
                     },
                     cat({le32(0), le32(2), {'a', 0}, le32(1), le32(3), {'b', 'c', 0}, le32(2), le32(1), {0}})});
    cases.push_back({"write_chunk",
                     [](xr_writer& w) {
                         const u8 data[3] = {5, 6, 7};
                         w.write_chunk(0x80, data, 3);
                     },
                     cat({le32(0x80), le32(3), {5, 6, 7}})});
    // -2 becomes FE, FE FF and FE FF FF FF in one, two and four bytes. Both forms of w_string add
    // the zero.
    cases.push_back({"typed writes",
                     [](xr_writer& w) {
                         w.w_u8(0xFE);
                         w.w_s8(-2);
                         w.w_u16(0xBEEF);
                         w.w_s16(-2);
                         w.w_s32(-2);
                         w.w_float(1.0f);
                         w.w(xr_vector3{0, -2.0f, 0.5f});
                         w.w_string("ok");
                         w.w_string(std::string("x"));
                     },
                     cat({{0xFE, 0xFE, 0xEF, 0xBE, 0xFE, 0xFF},
                          le32(0xFFFFFFFE),
                          le32(0x3F800000),
                          le32(0),
                          le32(0xC0000000),
                          le32(0x3F000000),
                          {'o', 'k', 0, 'x', 0}})});
    // The count comes first as a u32, then the items without any header of their own.
    cases.push_back({"counted sequence",
                     [](xr_writer& w) {
                         std::vector<u16> items = {7, 8};
                         w.write_sequence(items, [](u16 v, xr_writer& out) { out.w_u16(v); });
                     },
                     cat({le32(2), {7, 0, 8, 0}})});
    return cases;
}

TEST(xr_writer, memory_writer_layouts)
{
    for (const layout_case& c : layout_cases()) {
        xr_memory_writer w;
        c.write(w);
        EXPECT_EQ(w.data(), c.expected) << c.what;
        EXPECT_EQ(w.tell(), c.expected.size()) << c.what;
    }
}

TEST(xr_writer, fake_writer_counts_what_a_memory_writer_holds)
{
    for (const layout_case& c : layout_cases()) {
        xr_fake_writer w;
        c.write(w);
        EXPECT_EQ(w.tell(), c.expected.size()) << c.what;
        // Closing a chunk goes back to its header, so the highest position is compared as well as
        // the final one.
        EXPECT_EQ(w.high_water_mark(), c.expected.size()) << c.what;
    }
    xr_fake_writer w;
    w.w_u32(1);
    // Going back moves the position but must not lower the mark, which stands for the size the
    // output would have.
    w.seek(1);
    EXPECT_EQ(w.tell(), 1u);
    EXPECT_EQ(w.high_water_mark(), 4u);
}

TEST(xr_writer, memory_writer_overwrites_after_a_seek_back)
{
    xr_memory_writer w;
    w.w_u32(0x11111111);
    w.w_u32(0x22222222);
    w.seek(2);
    w.w_u32(0xAABBCCDD);  // overwrites two bytes and grows by two
    EXPECT_EQ(w.data(), (bytes{0x11, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 0x22, 0x22}));
    // The size itself is the last position a seek may reach. Writing zero bytes there must accept
    // a null pointer and leave the size alone.
    w.seek(8);
    w.write_raw(nullptr, 0);
    EXPECT_EQ(w.data().size(), 8u);
}

TEST(xr_writer, unbalanced_close_chunk_is_a_bug)
{
    // The macro runs the block in a child process, which has to end with this message. First no
    // chunk was ever opened, then one close too many follows a balanced pair.
    EXPECT_DEATH(
        {
            xr_memory_writer w;
            w.close_chunk();
        },
        "\\[bug\\] assertion failed");
    EXPECT_DEATH(
        {
            xr_memory_writer w;
            w.open_chunk(1);
            w.close_chunk();
            w.close_chunk();
        },
        "\\[bug\\] assertion failed");
}

TEST(xr_writer, memory_writer_seek_beyond_its_size_is_a_bug)
{
    // Two bytes are written, so 2 would still be allowed and 3 is the first position refused;
    // accepting it would leave a hole with no defined content.
    EXPECT_DEATH(
        {
            xr_memory_writer w;
            w.w_u16(0);
            w.seek(3);
        },
        "\\[bug\\] assertion failed");
}

// Replaces an existing file with an empty one. The result may be INVALID_HANDLE_VALUE, so the
// caller has to check it.
HANDLE create_for_writing(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST(xr_writer, file_writer_layouts)
{
    temp_dir dir;
    // Gives each case a file of its own, so no case can read what another one left behind.
    int n = 0;
    for (const layout_case& c : layout_cases()) {
        std::string name = "out" + std::to_string(n++) + ".bin";
        HANDLE h = create_for_writing(dir.file(name));
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
        {
            // The writer takes over the handle. Its block ends before the file is read back, so
            // whatever it does on destruction has happened by then.
            xr_file_writer_win32 w(h);
            c.write(w);
            EXPECT_EQ(w.tell(), c.expected.size()) << c.what;
            EXPECT_FALSE(w.failed()) << c.what;
        }
        EXPECT_EQ(dir.read(name), c.expected) << c.what;
    }
}

TEST(xr_writer, failed_file_writes_are_reported_not_fatal)
{
    // /dev/full refuses every write as a full disk does.
    HANDLE h = CreateFileA("/dev/full", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // Not every system has this device, so its absence skips the test.
    if (h == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "no /dev/full";
    xr_file_writer_win32 w(h);
    EXPECT_FALSE(w.failed());
    // The calls go on after the first write has failed. None may stop the program, and the flag
    // must still be set at the end.
    w.open_chunk(1);
    w.w_u32(5);
    w.close_chunk();
    EXPECT_TRUE(w.failed());
}

TEST(xr_writer, file_writer_on_a_bad_handle_fails_softly)
{
    xr_file_writer_win32 w(INVALID_HANDLE_VALUE);
    w.open_chunk(1);
    w.w_u32(5);
    // Seeking and asking for the position have to survive the bad handle too; what tell returns
    // here is left open.
    w.seek(2);
    w.tell();
    w.close_chunk();
    EXPECT_TRUE(w.failed());
}

// The file system decides where the file goes; these tests only need its plain open_writer.
TEST(xr_writer, save_to_writes_the_whole_buffer)
{
    temp_dir dir;
    xr_memory_writer w;
    w.open_chunk(3);
    w.w_string("payload");
    w.close_chunk();
    std::string path = dir.file("saved.object");
    ASSERT_TRUE(w.save_to(path.c_str()));
    EXPECT_EQ(dir.read("saved.object"), w.data());

    // Saving an empty buffer over the same path must leave an existing file of length 0, with
    // nothing of the earlier payload in it.
    xr_memory_writer empty;
    ASSERT_TRUE(empty.save_to(path.c_str()));
    EXPECT_TRUE(dir.exists("saved.object"));
    EXPECT_TRUE(dir.read("saved.object").empty());
}

TEST(xr_writer, save_to_reports_failure)
{
    temp_dir dir;
    ASSERT_TRUE(dir.write("file", std::string("x")));
    xr_memory_writer w;
    w.w_u32(1);
    // A folder that cannot exist: its parent is a file.
    std::string blocked = dir.file("file/sub/out.bin");
    EXPECT_FALSE(w.save_to(blocked.c_str()));
    // A full disk.
    if (GetFileAttributesA("/dev/full") != INVALID_FILE_ATTRIBUTES) {
        EXPECT_FALSE(w.save_to("/dev/full"));
    }
    // A missing alias.
    EXPECT_FALSE(w.save_to("$no_such_alias$", "out.bin"));
}

}  // namespace
}  // namespace brakka

namespace brakka {
namespace {

// The buffered writer gives the bytes that the writer below would get without it, whatever
// the buffer's size: nested chunks whose size patches land inside and outside the buffered
// stretch, writes larger than the buffer, and seeks back and forth.
TEST(xr_buffered_writer, same_bytes_as_unbuffered)
{
    // Runs the same steps on both writers, so any difference in the result comes from the buffer.
    auto content = [](xr_writer& w) {
        w.open_chunk(1);
        w.w_string("header");
        w.open_chunk(2);
        std::vector<u8> big(1000);
        // Since 31 is odd, the bytes repeat only after 256 steps, so a stretch that is shifted,
        // lost or written twice shows up.
        for (size_t i = 0; i != big.size(); ++i)
            big[i] = u8(i * 31);
        w.w_array(big);
        w.open_chunk(3);
        w.w_u32(7);
        // The two closes patch sizes at very different distances: chunk 3's field starts 8 bytes
        // back, chunk 2's more than 1000. With a buffer of 64 bytes the second has already left
        // it.
        w.close_chunk();
        w.close_chunk();
        for (u32 i = 0; i != 50; ++i)
            w.w_u32(i);
        w.close_chunk();
        const size_t end = w.tell();
        // Lands inside the first chunk's id, turning 1 into 0x00EE0001. The seek back to the end
        // is needed before the last write, which would otherwise go to offset 3.
        w.seek(2);
        w.w_u8(0xee);
        w.seek(end);
        w.w_u16(0xabcd);
    };
    xr_memory_writer plain;
    content(plain);
    // 1 and 3 are smaller than a single u32, 999 is one less than the big block, and the last
    // holds the whole output at once.
    for (size_t capacity : {size_t(1), size_t(3), size_t(7), size_t(64), size_t(999), size_t(1 << 20)}) {
        SCOPED_TRACE(capacity);
        xr_memory_writer target;
        {
            // What is still buffered reaches the target at the latest when the buffered writer is
            // destroyed, so the block has to end before the target is compared, and the target
            // must outlive it.
            xr_buffered_writer buffered(target, capacity);
            content(buffered);
            // The position counts bytes still waiting in the buffer, as callers that seek back
            // later rely on it.
            EXPECT_EQ(buffered.tell(), plain.data().size());
        }
        EXPECT_EQ(target.data(), plain.data());
    }
}

}  // namespace
}  // namespace brakka
