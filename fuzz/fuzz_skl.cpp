// .skl files on any bytes. A load either fails and leaves an empty motion, or gives a motion
// that saves, loads back and saves to exactly the same bytes; its envelopes evaluate anywhere
// without running off their keys or hanging.
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "chunk_builder.h"
#include "fuzz.h"
#include "xr_reader.h"
#include "xr_skl_motion.h"
#include "xr_writer.h"

using namespace brakka;

namespace {

// Writes the motion alone, with no chunk around it, which is why the round trip below reads it
// with load and not load_skl.
std::vector<uint8_t> save(const xr_skl_motion& m)
{
    xr_memory_writer w;
    m.save(w);
    return w.data();
}

// Results are thrown away: what matters is that each call returns and stays inside the key array.
void evaluate_everywhere(const xr_skl_motion& m)
{
    for (const auto& bm : m.bone_motions()) {
        for (const auto& env : bm->envelopes()) {
            const xr_key_vec& keys = env->keys();
            // The importer samples at frame / fps, which a broken fps makes infinite or NaN.
            for (f32 t : {-1e6f, -1.5f, 0.f, 0.3f, 2.5f, 1e6f, std::numeric_limits<f32>::infinity(),
                          -std::numeric_limits<f32>::infinity(), std::numeric_limits<f32>::quiet_NaN()})
                (void)env->evaluate(t);
            // Samples on a key, just past it and well before it. Stopping at 16 keys bounds the
            // time spent on an envelope with a huge key count.
            for (size_t i = 0; i != keys.size() && i != 16; ++i) {
                (void)env->evaluate(keys[i].time);
                (void)env->evaluate(keys[i].time + 0.01f);
                (void)env->evaluate(keys[i].time - 7.25f);
            }
        }
    }
}

// Keys of every shape, with parameters that stay inside the quantised range.
void put_v6_envelope(chunk_builder& b, uint8_t pre, uint8_t post, int keys)
{
    // The count goes out as 16 bits, ahead of the keys.
    b.u8(pre).u8(post).u16(uint16_t(keys));
    for (int k = 0; k != keys; ++k) {
        // Shapes cycle through 0 to 5. A stepped key ends after its shape byte, while the others
        // carry seven 16-bit parameters; with six keys the largest is 30000 + 4200 + 65 = 34265,
        // which still fits.
        uint8_t shape = uint8_t(k % 6);
        b.f32(float(k) * 0.5f - 1.f).f32(float(k) / 30.f).u8(shape);
        if (shape != shape_stepped) {
            for (int i = 0; i != 7; ++i)
                b.u16(uint16_t(30000 + 700 * i + 13 * k));
        }
    }
}

// Two bones with six envelopes each. Envelope e has e + 1 keys, and its second behaviour runs
// through all six values: starting from 4 it goes 4, 5, 0, 1, 2, 3.
std::vector<uint8_t> v6_payload(uint8_t behaviour)
{
    chunk_builder b;
    b.str("fuzz_v6").u32(0).u32(30).f32(30.f).u16(6);
    b.u8(3).s16(1).f32(1.f).f32(2.f).f32(2.f).f32(1.f).u16(2);
    for (const char* name : {"bip01", "bip01_spine"}) {
        b.str(name).u8(0);
        for (int e = 0; e != 6; ++e)
            put_v6_envelope(b, behaviour, uint8_t((behaviour + e) % 6), e + 1);
    }
    return b.bytes();
}

// Unlike the version 6 form, behaviours, counts and shapes take 32 bits, and every key has seven
// float parameters, stepped or not.
void put_old_envelope(chunk_builder& b, uint32_t behaviour, int keys)
{
    b.u32(behaviour).u32(behaviour).u32(uint32_t(keys));
    for (int k = 0; k != keys; ++k) {
        b.f32(float(k)).f32(float(k) * 0.25f).u32(uint32_t(k % 6));
        for (int i = 0; i != 7; ++i)
            b.f32(float(i) * 0.125f - 0.25f);
    }
}

// Version 5 differs from the other one in two places that must change together: wider fields after
// the version, and a name in front of each bone's number.
std::vector<uint8_t> old_payload(uint16_t version)
{
    chunk_builder b;
    b.str("fuzz_old").u32(2).u32(12).f32(25.f).u16(version);
    if (version == 5)
        b.u32(2).u32(0x00010002);
    else
        b.u16(2).u8(1).u8(1);
    b.f32(1.f).f32(2.f).f32(2.f).f32(1.f).u32(2);
    for (int m = 0; m != 2; ++m) {
        if (version == 5)
            b.str(m ? "b" : "a");
        b.u32(uint32_t(m));
        for (int e = 0; e != 6; ++e)
            put_old_envelope(b, uint32_t(e), 2 + m);
    }
    return b.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xr_reader r(data, size);
    xr_skl_motion m;
    if (!m.load_skl(r)) {
        fail_if(!m.bone_motions().empty() || !m.name().empty());
        return 0;
    }
    evaluate_everywhere(m);

    std::vector<uint8_t> once = save(m);
    xr_reader again_reader(once.data(), once.size());
    xr_skl_motion again;
    // Bytes left over after the load count as a failure, so save and load must agree on the exact
    // length.
    fail_if(!xr_guarded_load([&] {
        again.load(again_reader);
        return again_reader.eof();
    }));
    fail_if(save(again) != once);
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    // Behaviour 1 is absent here because the compressed seed at the end uses it.
    for (uint8_t behaviour : {0, 2, 3, 4, 5}) {
        chunk_builder b;
        b.chunk(skl_chunk_motion, v6_payload(behaviour));
        seeds.push_back(b.bytes());
    }
    for (uint16_t version : {4, 5}) {
        chunk_builder b;
        b.chunk(skl_chunk_motion, old_payload(version));
        seeds.push_back(b.bytes());
    }
    chunk_builder compressed;
    compressed.compressed_chunk(skl_chunk_motion, v6_payload(1));
    seeds.push_back(compressed.bytes());
}
