/*
 * Checks xr_reader on small chunk files built in memory: searches, sub-readers, typed values,
 * strings, lines and arrays, and last a reader over a mapped file. A chunk is a u32 id, a u32 size
 * and the payload; a search returns the payload's size, or 0 for no chunk, and a hit leaves the
 * reader at the payload. chunk_builder makes the bytes and plain readers point into them, so the
 * bytes have to outlive the readers. Reads that must fail run through loads(), which turns a
 * failed check into false.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <windows.h>

#include <fstream>

#include "chunk_builder.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_log.h"
#include "xr_quaternion.h"
#include "xr_reader.h"
#include "xr_vector3.h"

namespace brakka {
namespace {

using bytes = std::vector<u8>;

// Runs f inside a load scope, as a file-level load does; false when a check failed.
template <typename F> bool loads(F&& f)
{
    // Holds back the check's message, since a failure is the expected result in many of these
    // calls.
    stderr_capture quiet;
    // The scope returns what the lambda returns, or false when a check inside stops it, so the
    // constant true means that f ran to its end.
    return xr_guarded_load([&] {
        f();
        return true;
    });
}

bytes text_bytes(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

TEST(xr_reader, duplicate_ids_find_the_first)
{
    // The two chunks differ in size as well as in value, 4 and 8 bytes, so the returned size alone
    // already tells which one was found.
    chunk_builder b;
    b.open(5).u32(111).close();
    b.open(5).u32(222).u32(0).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());

    EXPECT_EQ(r.find_chunk(5), 4u);
    EXPECT_EQ(r.r_u32(), 111u);

    // Starts as true so that the test sees the search write false for a plain chunk.
    bool compressed = true;
    EXPECT_EQ(r.find_chunk(5, compressed), 4u);
    EXPECT_FALSE(compressed);

    std::unique_ptr<xr_reader> s = r.open_chunk(5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 4u);
    EXPECT_EQ(s->r_u32(), 111u);

    u32 value = 0;
    EXPECT_EQ(r.read_chunk_value(5, value), 4u);
    EXPECT_EQ(value, 111u);
}

TEST(xr_reader, searches_restart_at_the_level_start)
{
    chunk_builder b;
    b.open(1).u8(1).close();
    b.open(2).u8(2).close();
    b.open(3).u8(3).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    // Each payload byte equals its id. After chunk 3 the reader is at the end of the file, so
    // chunk 1 is found only if the search goes back to the start.
    for (u32 id : {3u, 1u, 2u, 3u}) {
        ASSERT_EQ(r.find_chunk(id), 1u);
        EXPECT_EQ(r.r_u8(), id);
    }
    // The last pass read the final byte, so the reader was at the end before this failed search
    // and must be there after it too.
    EXPECT_EQ(r.find_chunk(4), 0u);
    EXPECT_TRUE(r.eof());
}

TEST(xr_reader, plain_chunk_borrows_its_bytes)
{
    chunk_builder b;
    b.open(1).u32(0x01020304).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    std::unique_ptr<xr_reader> s = r.open_chunk(1);
    ASSERT_TRUE(s);
    // The sub-reader points into the parent's memory, 8 bytes in: past the id and the size, four
    // bytes each. It is valid only as long as that memory is.
    EXPECT_EQ(s->data(), file.data() + 8);
    EXPECT_EQ(r.pointer(), file.data() + 8);  // the parent stays at the payload
}

TEST(xr_reader, compressed_chunk)
{
    // A whole chunk file becomes the payload of chunk 9, so the unpacked bytes can be compared as
    // a block and then searched as a level of their own. It holds 8 + 5 bytes for the string with
    // its zero and 8 + 300 for the fill, 321 in all.
    chunk_builder inner;
    inner.open(0).str("bone").close();
    inner.open(1).fill(300, 'x').close();
    chunk_builder b;
    b.open(7).u8(1).close();
    b.compressed_chunk(9, inner);
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());

    std::unique_ptr<xr_reader> s = r.open_chunk(9);
    ASSERT_TRUE(s);
    // Unpacked bytes exist nowhere in the file, so the result must be the reader type made for
    // temporary data and not a view of the parent.
    EXPECT_NE(dynamic_cast<xr_temp_reader*>(s.get()), nullptr);
    EXPECT_EQ(s->size(), inner.size());
    EXPECT_EQ(0, std::memcmp(s->data(), inner.bytes().data(), inner.size()));
    std::unique_ptr<xr_reader> first = s->open_chunk(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->read_string(), "bone");

    bool compressed = false;
    // The packed size depends on the compressor, so the test only asks for something above 0.
    EXPECT_GT(r.find_chunk(9, compressed), 0u);
    EXPECT_TRUE(compressed);

    // Where plain data is required, a compressed chunk fails the load with a check.
    stderr_capture log;
    // Calls xr_guarded_load directly because loads() captures stderr itself, and the message has
    // to reach the log above.
    bool ok = xr_guarded_load([&] {
        r.find_chunk(9);
        return true;
    });
    EXPECT_FALSE(ok);
    EXPECT_NE(log.text().find("[bug] assertion failed at "), std::string::npos);
}

TEST(xr_reader, compressed_payload_shorter_than_its_size_field_fails)
{
    // A compressed payload begins with a four-byte size, so 1, 2 and 3 bytes cut that field short.
    // Zero bytes would be another case: an empty chunk counts as missing and is no failure.
    for (size_t n = 1; n != 4; ++n) {
        chunk_builder b;
        b.open(1 | chunk_compressed).fill(n, 0).close();
        const bytes& file = b.bytes();
        xr_reader r(file.data(), file.size());
        EXPECT_FALSE(loads([&] { r.open_chunk(1); })) << n << " bytes";
        // The walk has to fail just as opening by id does, though nobody asked for this chunk.
        EXPECT_FALSE(loads([&] { r.walk_chunks(); })) << n << " bytes";
    }
}

TEST(xr_reader, empty_chunk_counts_as_missing)
{
    chunk_builder b;
    b.open(0).u8(1).close();
    b.open(1).close();
    b.open(2).u8(3).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    bool compressed;
    EXPECT_EQ(r.find_chunk(1), 0u);
    EXPECT_EQ(r.find_chunk(1, compressed), 0u);
    EXPECT_FALSE(r.open_chunk(1));
    // A recognizable start value shows that a missing chunk leaves the caller's variable as it
    // was, which lets callers set a default first.
    u8 value = 0x55;
    EXPECT_EQ(r.read_chunk_value(1, value), 0u);
    EXPECT_EQ(value, 0x55);

    std::vector<std::unique_ptr<u8>> items;
    // Items are read for ids 0, 1, 2 and so on until one is missing. The empty chunk 1 ends the
    // run, so chunk 2 is not loaded although it holds data.
    r.read_chunks(
        items, [] { return std::make_unique<u8>(); }, [](u8& item, xr_reader& s) { item = s.r_u8(); });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(*items[0], 1);
}

TEST(xr_reader, read_chunks_stops_at_a_gap)
{
    // ids are the chunks in file order, loaded the ids that read_chunks has to deliver, in that
    // order.
    struct gap_case {
        std::vector<u32> ids;
        std::vector<u32> loaded;
    };
    const gap_case cases[] = {
        {{0, 1, 3}, {0, 1}},
        {{1, 0, 2}, {0, 1, 2}},  // found by search: file order does not matter
        {{1, 2}, {}},
        {{}, {}},
    };
    for (const gap_case& c : cases) {
        chunk_builder b;
        // The payload is ten times the id, so an item shows which chunk it came from: ids 0, 1, 3
        // give the items 0 and 10, and the 30 is left unread.
        for (u32 id : c.ids)
            b.open(id).u32(id * 10).close();
        const bytes& file = b.bytes();
        xr_reader r(file.data(), file.size());
        std::vector<std::unique_ptr<u32>> items;
        r.read_chunks(
            items, [] { return std::make_unique<u32>(); }, [](u32& item, xr_reader& s) { item = s.r_u32(); });
        ASSERT_EQ(items.size(), c.loaded.size());
        for (size_t i = 0; i != items.size(); ++i)
            EXPECT_EQ(*items[i], c.loaded[i] * 10);
    }
}

TEST(xr_reader, broken_framing_ends_the_search)
{
    // expected is the size that find_chunk returns for id, with 0 for a chunk that cannot be
    // reached.
    struct framing_case {
        const char* what;
        bytes file;
        u32 id;
        size_t expected;
    };
    std::vector<framing_case> cases;
    {
        // Chunk 2 claims 1000 bytes in a file of 36. Where the next header starts is then unknown,
        // so chunk 3 counts as missing though its bytes are whole, while chunk 1 in front stays
        // readable.
        chunk_builder b;
        b.open(1).u32(7).close();
        b.header(2, 1000).u32(0);  // runs past the level
        b.open(3).u32(9).close();
        cases.push_back({"chunk before the broken header", b.bytes(), 1, 4});
        cases.push_back({"the broken chunk itself", b.bytes(), 2, 0});
        cases.push_back({"chunk after the broken header", b.bytes(), 3, 0});
    }
    {
        chunk_builder b;
        // In 32 bits the end of this payload would wrap: 8 + 0xFFFFFFFF gives 7, which looks as if
        // it lay inside the file. The bounds check must not be fooled by that.
        b.header(2, 0xFFFFFFFFu).u8(1);
        cases.push_back({"size near 4 GiB", b.bytes(), 2, 0});
    }
    {
        chunk_builder b;
        b.open(1).u8(1).close();
        // Six bytes remain where a header takes eight, so the id 2 is there but no full size, and
        // the chunk must not be reported.
        b.u32(2).u16(0);  // half a header at the end
        cases.push_back({"partial header", b.bytes(), 2, 0});
    }
    for (const framing_case& c : cases) {
        // The heap block is exactly as long as the file, so a read past the end leaves the
        // allocation and a memory checker can notice it. A vector may have spare room behind its
        // last element that would hide it.
        std::unique_ptr<u8[]> copy(new u8[c.file.size()]);
        std::memcpy(copy.get(), c.file.data(), c.file.size());
        xr_reader r(copy.get(), c.file.size());
        bool compressed;
        EXPECT_EQ(r.find_chunk(c.id, compressed), c.expected) << c.what;
        EXPECT_EQ(r.open_chunk(c.id) != nullptr, c.expected != 0) << c.what;
        // Runs outside a load scope on purpose: broken framing has to end the walk quietly, not
        // fail a check.
        r.walk_chunks();
    }
}

TEST(xr_reader, sub_reader_ends_at_its_chunk)
{
    chunk_builder b;
    // Chunk 2 lies inside chunk 1, whose payload is therefore 8 bytes of header and 2 of data, 10
    // in all.
    b.open(1).open(2).u16(5).close().close();
    b.open(3).u8(1).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    std::unique_ptr<xr_reader> s = r.open_chunk(1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 10u);
    // Chunk 3 follows directly in the parent's memory, but the sub-reader's level ends before it.
    EXPECT_EQ(s->find_chunk(3), 0u);
    EXPECT_EQ(s->find_chunk(2), 2u);
    EXPECT_EQ(s->r_u16(), 5u);
    EXPECT_TRUE(s->eof());
    // The next byte in memory exists and belongs to chunk 3's header, so only the sub-reader's own
    // limit can refuse this read.
    EXPECT_FALSE(loads([&] { s->r_u8(); }));
}

TEST(xr_reader, read_chunk_value_copies_at_most_the_value)
{
    chunk_builder b;
    b.open(1).u32(0x11223344).u32(0x55667788).close();
    b.open(2).u16(0xABCD).close();
    b.open(3).u8(9).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());

    u32 value = 0;
    // Returns the stored size, 8, although only the first 4 bytes fit into the value. A caller can
    // compare the two to notice a chunk of another size.
    EXPECT_EQ(r.read_chunk_value(1, value), 8u);
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_EQ(r.pointer(), file.data() + 16);  // past the whole payload
    EXPECT_EQ(r.r_u32(), 2u);                  // the next chunk's id

    // All bits set, so untouched bytes stay visible: the stored CD AB replaces the two low bytes
    // and the upper half remains FFFF.
    value = 0xFFFFFFFFu;
    EXPECT_EQ(r.read_chunk_value(2, value), 2u);
    EXPECT_EQ(value, 0xFFFFABCDu);  // only the stored bytes change

    EXPECT_EQ(r.read_chunk_value(4, value), 0u);
}

TEST(xr_reader, typed_reads_are_little_endian_and_checked)
{
    chunk_builder b;
    // Negative values test the sign of the signed reads, and values such as 0xBEEF, whose bytes
    // differ, test the order: read the wrong way round it would be 0xEFBE.
    b.u8(0xFE).s8(-2).u16(0xBEEF).s16(-300).u32(0xDEADBEEF).s32(-70000).f32(1.5f);
    b.vec3(1, 2, 3).vec4(0.5f, -0.5f, 0.25f, 1);
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    EXPECT_EQ(r.r_u8(), 0xFE);
    EXPECT_EQ(r.r_s8(), -2);
    EXPECT_EQ(r.r_u16(), 0xBEEF);
    EXPECT_EQ(r.r_s16(), -300);
    EXPECT_EQ(r.r_u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.r_s32(), -70000);
    EXPECT_EQ(r.r_float(), 1.5f);
    xr_vector3 v;
    r.r(v);
    EXPECT_EQ(v, (xr_vector3{1, 2, 3}));
    xr_quaternion q;
    r.r(q);
    EXPECT_EQ(q.x, 0.5f);
    EXPECT_EQ(q.y, -0.5f);
    EXPECT_EQ(q.z, 0.25f);
    EXPECT_EQ(q.w, 1.0f);
    // The reads took exactly the 46 bytes written, so no type consumed more or less than its size.
    EXPECT_TRUE(r.eof());

    // Every read checks what is left; each case starts one byte short.
    struct short_case {
        const char* what;
        size_t size;
        void (*read)(xr_reader&);
    };
    const short_case cases[] = {
        {"u8", 0, [](xr_reader& s) { s.r_u8(); }},
        {"u16", 1, [](xr_reader& s) { s.r_u16(); }},
        {"u32", 3, [](xr_reader& s) { s.r_u32(); }},
        {"float", 3, [](xr_reader& s) { s.r_float(); }},
        {"vector", 11,
         [](xr_reader& s) {
             xr_vector3 x;
             s.r(x);
         }},
        {"raw", 9,
         [](xr_reader& s) {
             u8 x[10];
             s.read_raw(x, 10);
         }},
        {"advance", 9, [](xr_reader& s) { s.advance(10); }},
        {"seek", 9, [](xr_reader& s) { s.seek(10); }},
    };
    for (const short_case& c : cases) {
        // One byte more than the reader is told about, so the full read would still lie inside the
        // allocation and only the reader's own check can stop it. The contents do not matter.
        std::unique_ptr<u8[]> data(new u8[c.size + 1]);
        xr_reader s(data.get(), c.size);
        EXPECT_FALSE(loads([&] { c.read(s); })) << c.what;
        // A refused read must not move the position, not even partly.
        EXPECT_EQ(s.tell(), 0u) << c.what;
    }
}

TEST(xr_reader, read_array_distrusts_counts)
{
    chunk_builder b;
    b.u16(1).u16(2).u16(3).u8(4);
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    // Five old elements show that read_array replaces the content and the size: three remain after
    // the first call, none after a count of 0.
    std::vector<u16> out{9, 9, 9, 9, 9};
    r.read_array(3, out);
    EXPECT_EQ(out, (std::vector<u16>{1, 2, 3}));
    r.read_array(0, out);
    EXPECT_TRUE(out.empty());

    // The last two counts overflow when multiplied by the element size. With a 64-bit size_t, the
    // third is 2^63, and times two that wraps to 0 bytes, which would seem to fit; so the count
    // has to be checked without trusting the product.
    for (size_t count : {size_t(1), size_t(2), ~size_t(0) / 2 + 1, ~size_t(0)}) {
        xr_reader s(file.data(), file.size());
        s.seek(5);  // three bytes left: one u16 fits, two do not
        std::vector<u16> v;
        bool ok = loads([&] { s.read_array(count, v); });
        EXPECT_EQ(ok, count == 1) << count;
    }
}

TEST(xr_reader, read_sequence)
{
    chunk_builder b;
    b.str("a").str("bc").str("");
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    std::vector<std::unique_ptr<std::string>> names;
    // make creates an empty item and load fills it from the reader, so read_sequence itself needs
    // to know nothing about the item type.
    auto make = [] { return std::make_unique<std::string>(); };
    auto load = [](std::string& s, xr_reader& in) { in.read_string(s); };
    r.read_sequence(3, names, make, load);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(*names[1], "bc");
    EXPECT_EQ(*names[2], "");

    xr_reader s(file.data(), file.size());
    names.clear();
    // Even an empty string takes one byte, so six bytes cannot hold this many. The count has to
    // end in a failed load and not in a crash.
    EXPECT_FALSE(loads([&] { s.read_sequence(0x7FFFFFFF, names, make, load); }));
}

TEST(xr_reader, read_string)
{
    struct string_case {
        const char* what;
        bytes data;
        std::vector<std::string> strings;
    };
    // The end of the data closes a final string just as a zero does, but once nothing is left the
    // next read fails; it does not return an empty string.
    const string_case cases[] = {
        {"two strings", {'a', 'b', 0, 'c', 0}, {"ab", "c"}},
        {"empty string", {0, 'x', 0}, {"", "x"}},
        {"unterminated final string", {'a', 0, 'x', 'y', 'z'}, {"a", "xyz"}},
    };
    for (const string_case& c : cases) {
        std::unique_ptr<u8[]> copy(new u8[c.data.size()]);
        std::memcpy(copy.get(), c.data.data(), c.data.size());
        xr_reader r(copy.get(), c.data.size());
        for (const std::string& expected : c.strings)
            EXPECT_EQ(r.read_string(), expected) << c.what;
        EXPECT_TRUE(r.eof()) << c.what;
        EXPECT_FALSE(loads([&] { r.read_string(); })) << c.what << ": at the end";
    }
}

TEST(xr_reader, skip_string)
{
    bytes data = {'h', 'i', 0, 'n', 'o'};
    std::unique_ptr<u8[]> copy(new u8[data.size()]);
    std::memcpy(copy.get(), data.data(), data.size());
    xr_reader r(copy.get(), data.size());
    // The result is used as a C string, so unlike read_string this call needs the zero byte to be
    // there. The position moves past it: two letters and the zero make 3.
    EXPECT_STREQ(r.skip_string(), "hi");
    EXPECT_EQ(r.tell(), 3u);
    EXPECT_FALSE(loads([&] { r.skip_string(); }));  // "no" has no zero byte
    // Seeking to the size itself is allowed. It sets up the second failure, where not a single
    // byte is left.
    r.seek(data.size());
    EXPECT_FALSE(loads([&] { r.skip_string(); }));
}

TEST(xr_reader, read_line)
{
    struct line_case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    };
    // A line ends at the first CR or LF, and the whole run of such bytes after it is skipped along
    // with it. So empty lines vanish in the middle, while a line end at the very start still gives
    // one empty line.
    const line_case cases[] = {
        {"CR LF CR LF between words", "abc\r\n\r\nxyz", {"abc", "xyz"}},
        {"bare line feeds", "a\nb\n", {"a", "b"}},
        {"empty lines are skipped", "a\n\n\n\rb", {"a", "b"}},
        {"no line end at the end", "last", {"last"}},
        {"line end first", "\r\nx", {"", "x"}},
    };
    for (const line_case& c : cases) {
        bytes data = text_bytes(c.text);
        std::unique_ptr<u8[]> copy(new u8[data.size()]);
        std::memcpy(copy.get(), data.data(), data.size());
        xr_reader r(copy.get(), data.size());
        for (const std::string& expected : c.lines) {
            std::string line;
            r.read_line(line);
            EXPECT_EQ(line, expected) << c.what;
        }
        // The final line end went with the line before it, so "a\nb\n" is used up after two lines
        // and yields no third, empty one.
        EXPECT_TRUE(r.eof()) << c.what;
        std::string line;
        EXPECT_FALSE(loads([&] { r.read_line(line); })) << c.what << ": at the end";
    }

    // Three letters and four line-end bytes put the reader at 7 after the first line; the run is
    // skipped at once and not left for the next call.
    bytes data = text_bytes("abc\r\n\r\nxyz");
    xr_reader r(data.data(), data.size());
    std::string line;
    r.read_line(line);
    EXPECT_EQ(r.tell(), 7u);  // at the first letter of the second word
}

TEST(xr_reader, walk_chunks_opens_every_chunk)
{
    chunk_builder b;
    b.open(1).u8(1).close();
    // An empty chunk does not stop the walk, though a search for it reports it as missing.
    b.open(2).close();
    b.compressed_chunk(3, bytes(50, 'z'));
    b.open(4).u16(4).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    r.walk_chunks();
    // The walk leaves the reader at the payload it visited last, here the u16 that makes up the
    // file's final two bytes.
    EXPECT_EQ(r.pointer(), file.data() + file.size() - 2);  // the last chunk's payload

    // A broken compressed chunk anywhere in the level fails the walk.
    chunk_builder broken;
    broken.open(1).u8(1).close();
    bytes packed = bytes{200, 0, 0, 0, 0x12};  // announces 200 bytes, holds a few bits
    broken.chunk(2 | chunk_compressed, packed);
    const bytes& bad = broken.bytes();
    xr_reader w(bad.data(), bad.size());
    EXPECT_FALSE(loads([&] { w.walk_chunks(); }));
}

TEST(xr_reader, empty_and_default_readers)
{
    // Without data, searches and the walk answer that nothing is there, while reads fail their
    // check as at any other end.
    xr_reader none;
    EXPECT_EQ(none.size(), 0u);
    EXPECT_TRUE(none.eof());
    bool compressed;
    EXPECT_EQ(none.find_chunk(0, compressed), 0u);
    EXPECT_FALSE(none.open_chunk(0));
    none.walk_chunks();
    EXPECT_FALSE(loads([&] { none.r_u8(); }));
    EXPECT_FALSE(loads([&] { none.read_string(); }));
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses. These are
// the same at each call, so only a comparison of two results means something.
size_t open_descriptors()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Looks for the path in the process's list of mappings, which names the file behind each mapped
// region. If the list cannot be opened, the answer is false.
bool is_mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

TEST(xr_reader, mmap_reader_releases_view_mapping_and_file)
{
    temp_dir dir;
    chunk_builder b;
    b.open(1).fill(70000, 0x5A).close();
    ASSERT_TRUE(dir.write("big.ogf", b.bytes()));
    const std::string path = dir.file("big.ogf");
    // Counted before the file is opened, so the final comparison catches a handle that stays open.
    const size_t before = open_descriptors();
    {
        // The block ends the reader's life before the checks below it. The sub-reader is declared
        // after it and so is destroyed first, while the view it points into still exists.
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        ASSERT_NE(mapping, nullptr);
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        // The reader takes over the file, the mapping and the view; the test releases none of them
        // itself. The size is passed along because a view of length 0 means the whole file and
        // does not say how long that is.
        xr_mmap_reader_win32 r(file, mapping, view, b.size());
        EXPECT_TRUE(is_mapped(path));
        std::unique_ptr<xr_reader> s = r.open_chunk(1);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->size(), 70000u);
        EXPECT_EQ(s->data()[69999], 0x5A);
    }
    EXPECT_FALSE(is_mapped(path));
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace brakka
