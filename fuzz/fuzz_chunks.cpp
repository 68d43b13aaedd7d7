// Walks a chunk tree as the loaders do: every chunk of a level is found, opened (compressed ones
// unpacked) and read with every kind of read, recursing a few levels; each step runs in its own
// load scope. Then the level is written again with the memory writer, read back, and every
// chunk must come back with the same payload.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "fuzz.h"
#include "xr_log.h"
#include "xr_reader.h"
#include "xr_vector3.h"
#include "xr_writer.h"

namespace {

using namespace brakka;

template <typename F> bool step(F&& f)
{
    return xr_guarded_load([&] {
        f();
        return true;
    });
}

// The ids of a level in file order, from its headers (the fuzzer's own view of the framing).
std::vector<u32> level_ids(const xr_reader& r)
{
    std::vector<u32> ids;
    const u8* p = r.data();
    size_t left = r.size();
    while (left >= 8 && ids.size() < 64) {
        u32 id, size;
        std::memcpy(&id, p, 4);
        std::memcpy(&size, p + 4, 4);
        if (size > left - 8)
            break;
        ids.push_back(id & ~chunk_compressed);
        p += 8 + size;
        left -= 8 + size;
    }
    return ids;
}

void read_everything(xr_reader& s)
{
    step([&] {
        while (!s.eof())
            s.read_string();
    });
    step([&] {
        s.seek(0);
        std::string line;
        while (!s.eof())
            s.read_line(line);
    });
    step([&] {
        s.seek(0);
        while (!s.eof())
            s.skip_string();
    });
    step([&] {
        s.seek(0);
        std::vector<u32> v;
        s.read_array(s.r_u32(), v);
        xr_vector3 x;
        s.r(x);
        s.r_u16();
        s.r_u8();
        s.r_float();
    });
    step([&] {
        std::vector<std::unique_ptr<u16>> items;
        s.read_chunks(
            items, [] { return std::make_unique<u16>(); }, [](u16& item, xr_reader& in) { item = in.r_u16(); });
    });
    step([&] { s.walk_chunks(); });
}

void walk(xr_reader& r, int depth)
{
    for (u32 id : level_ids(r)) {
        bool compressed = false;
        step([&] { r.find_chunk(id, compressed); });
        step([&] { r.find_chunk(id); });
        step([&] {
            u64 value;
            r.read_chunk_value(id, value);
        });
        std::unique_ptr<xr_reader> s;
        step([&] { s = r.open_chunk(id); });
        if (!s)
            continue;
        if (depth < 3)
            walk(*s, depth + 1);
        read_everything(*s);
    }
}

// Each distinct id's non-empty payload, as open_chunk gives it (unpacked).
std::vector<std::pair<u32, std::vector<u8>>> payloads(xr_reader& r)
{
    std::vector<std::pair<u32, std::vector<u8>>> out;
    for (u32 id : level_ids(r)) {
        bool seen = false;
        for (const auto& p : out)
            seen = seen || p.first == id;
        if (seen)
            continue;
        std::unique_ptr<xr_reader> s;
        // An empty payload (a compressed chunk may unpack to nothing) is written as an empty
        // chunk, which reads back as missing.
        if (!step([&] { s = r.open_chunk(id); }) || !s || s->size() == 0)
            continue;
        out.emplace_back(id, std::vector<u8>(s->data(), s->data() + s->size()));
    }
    return out;
}

void round_trip(xr_reader& r)
{
    auto original = payloads(r);
    xr_memory_writer w;
    for (const auto& [id, bytes] : original) {
        w.open_chunk(id);
        w.write_raw(bytes.data(), bytes.size());
        w.close_chunk();
    }
    xr_reader again(w.data().data(), w.data().size());
    if (payloads(again) != original)
        __builtin_trap();
}

}  // namespace

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    chunk_builder parts;
    for (u32 i = 0; i != 3; ++i)
        parts.open(i).str("part" + std::to_string(i)).vec3(float(i), 1, 2).u32(2).u16(1).u16(2).close();
    chunk_builder model;
    model.open(1).u16(4).u16(3).close();
    model.open(2).str("actor").str("author").close();
    model.compressed_chunk(3, parts);
    model.open(4).text("line one\r\nline two\n").close();
    model.open(5).open(0).u32(1).u32(7).close().open(1).u32(0).close().close();
    seeds.push_back(model.bytes());

    chunk_builder flat;
    for (u32 id = 0; id != 8; ++id)
        flat.open(id).u32(id).close();
    flat.open(3).u32(99).close();  // a duplicate id
    seeds.push_back(flat.bytes());

    chunk_builder packed;
    packed.compressed_chunk(0x10, std::vector<u8>(1000, 'x')).compressed_chunk(0x11, model);
    seeds.push_back(packed.bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xr_reader r(data, size);
    walk(r, 0);
    round_trip(r);
    return 0;
}
