// A damaged chunked file either loads or fails its load cleanly: every cut and many corrupted
// bytes of a small file with nested, numbered and compressed chunks, each in a fresh buffer of
// its exact size so that the sanitizer sees any stray read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "stderr_capture.h"
#include "xr_log.h"
#include "xr_reader.h"
#include "xr_vector3.h"

namespace brakka {
namespace {

using bytes = std::vector<u8>;

enum : u32 { chunk_header = 1, chunk_names = 2, chunk_parts = 3, chunk_notes = 4 };

struct part {
    std::string name;
    xr_vector3 offset;
    std::vector<u16> indices;
};

struct model {
    struct {
        u16 version;
        u16 type;
    } header;
    std::string name, author;
    std::vector<u32> flags;
    std::vector<std::unique_ptr<part>> parts;
    std::vector<std::string> notes;
};

chunk_builder fixture()
{
    chunk_builder parts;
    for (u32 i = 0; i != 3; ++i) {
        parts.open(i).str("part" + std::to_string(i)).vec3(float(i), 0.5f, -1).u32(4);
        for (u16 k = 0; k != 4; ++k)
            parts.u16(u16(i * 10 + k));
        parts.close();
    }
    chunk_builder b;
    b.open(chunk_header).u16(4).u16(1).close();
    b.open(chunk_names).str("actor").str("modder").u32(3).u32(1).u32(2).u32(3).close();
    b.compressed_chunk(chunk_parts, parts);
    b.open(chunk_notes).text("first line\r\nsecond\n").text("third").close();
    return b;
}

// The reading side of the fixture, written the way the format loaders are.
void load(xr_reader& r, model& m)
{
    if (r.read_chunk_value(chunk_header, m.header) != sizeof m.header)
        unexpected_path();
    check(m.header.version == 4);

    if (!r.find_chunk(chunk_names))
        unexpected_path();
    r.read_string(m.name);
    r.read_string(m.author);
    r.read_array(r.r_u32(), m.flags);

    std::unique_ptr<xr_reader> s = r.open_chunk(chunk_parts);
    if (!s)
        unexpected_path();
    s->read_chunks(
        m.parts, [] { return std::make_unique<part>(); },
        [](part& p, xr_reader& in) {
            in.read_string(p.name);
            in.r(p.offset);
            in.read_array(in.r_u32(), p.indices);
            check(in.eof());
        });
    check(m.parts.size() == 3);

    std::unique_ptr<xr_reader> notes = r.open_chunk(chunk_notes);
    if (!notes)
        unexpected_path();
    while (!notes->eof()) {
        std::string line;
        notes->read_line(line);
        m.notes.push_back(line);
    }
    r.walk_chunks();
}

bool load_copy(const u8* data, size_t size, model& m)
{
    std::unique_ptr<u8[]> copy(new u8[size]);
    if (size)
        std::memcpy(copy.get(), data, size);
    xr_reader r(copy.get(), size);
    m = model();
    return xr_guarded_load([&] {
        load(r, m);
        return true;
    });
}

TEST(chunk_damage, intact_file_loads)
{
    bytes file = fixture().bytes();
    model m;
    ASSERT_TRUE(load_copy(file.data(), file.size(), m));
    EXPECT_EQ(m.header.type, 1);
    EXPECT_EQ(m.name, "actor");
    EXPECT_EQ(m.author, "modder");
    EXPECT_EQ(m.flags, (std::vector<u32>{1, 2, 3}));
    ASSERT_EQ(m.parts.size(), 3u);
    EXPECT_EQ(m.parts[2]->name, "part2");
    EXPECT_EQ(m.parts[2]->offset, (xr_vector3{2, 0.5f, -1}));
    EXPECT_EQ(m.parts[2]->indices, (std::vector<u16>{20, 21, 22, 23}));
    EXPECT_EQ(m.notes, (std::vector<std::string>{"first line", "second", "third"}));
}

TEST(chunk_damage, every_cut_fails_cleanly)
{
    bytes file = fixture().bytes();
    stderr_capture quiet;
    for (size_t n = 0; n != file.size(); ++n) {
        model m;
        // Every chunk is required and the last one ends the file, so no cut can load.
        EXPECT_FALSE(load_copy(file.data(), n, m)) << "cut at " << n;
    }
}

TEST(chunk_damage, corrupted_bytes_load_or_fail_cleanly)
{
    bytes file = fixture().bytes();
    stderr_capture quiet;
    const u8 patterns[] = {0x01, 0x80, 0xFF};
    size_t loaded = 0, failed = 0;
    for (size_t i = 0; i != file.size(); ++i) {
        for (u8 x : patterns) {
            bytes damaged = file;
            damaged[i] ^= x;
            model m;
            (load_copy(damaged.data(), damaged.size(), m) ? loaded : failed)++;
        }
        for (u8 v : {u8(0), u8(0xFF)}) {
            bytes damaged = file;
            damaged[i] = v;
            model m;
            (load_copy(damaged.data(), damaged.size(), m) ? loaded : failed)++;
        }
    }
    // Both outcomes occur: a changed string byte still loads, a changed chunk size does not.
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(failed, 0u);

    std::mt19937 rng(11);
    for (int round = 0; round != 2000; ++round) {
        bytes damaged = file;
        for (int k = 0, n = 1 + int(rng() % 8); k != n; ++k)
            damaged[rng() % damaged.size()] = u8(rng());
        model m;
        load_copy(damaged.data(), damaged.size(), m);
    }
}

}  // namespace
}  // namespace brakka
