// Skeletal motions: the three read versions, the written version 6, and .skl files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_builder.h"
#include "lzhuf_compressor.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_reader.h"
#include "xr_skl_motion.h"
#include "xr_writer.h"

using namespace brakka;

namespace {

// Key as versions 4 and 5 store it: ten four-byte values, 40 bytes, with the three tcb and four
// param floats present whatever the shape. Version 6 instead uses a one-byte shape and 16-bit
// codes, and drops those seven values for a stepped key.
struct old_key {
    float value, time;
    uint32_t shape;
    float tcb[3];
    float param[4];
};

// Writes the fields in stream order: both behaviours and the key count as 32-bit values, then each
// key as value, time, shape, tcb, param. The order of the calls is the format, so it must match
// what the loader reads.
void put_old_envelope(chunk_builder& b, uint32_t pre, uint32_t post, const std::vector<old_key>& keys)
{
    b.u32(pre).u32(post).u32(uint32_t(keys.size()));
    for (const old_key& k : keys) {
        b.f32(k.value).f32(k.time).u32(k.shape);
        for (float f : k.tcb)
            b.f32(f);
        for (float f : k.param)
            b.f32(f);
    }
}

// A linear key with tension 1, continuity -32, bias 32 and parameters 0, 0, 0, 1: values the
// current form stores as 33791, 0, 65535 and 32767, 32767, 32767, 33791.
const old_key old_linear_key = {2.5f, 0.5f, 0x103, {1.f, -32.f, 32.f}, {0, 0, 0, 1.f}};
// The bits above the low byte are noise: 0x204 must load as shape 4, stepped. The tcb and param
// values are nonzero so that a test can see them kept on loading and left out on saving.
const old_key old_stepped_key = {-1.f, 1.f, 0x204, {0.3f, 0.4f, 0.5f}, {1, 2, 3, 4}};

// Six old-form envelopes: the first with two keys, the others empty; behaviours 0x102/0x203.
void put_old_envelopes(chunk_builder& b)
{
    put_old_envelope(b, 0x102, 0x203, {old_linear_key, old_stepped_key});
    for (int i = 0; i != 5; ++i)
        put_old_envelope(b, 1, 1, {});
}

// Start shared by the old and new forms: name, frame range, fps, version. The start frame is -5
// written as an unsigned 32-bit value, so it reads back as a negative number only if treated as
// signed.
void put_header(chunk_builder& b, uint16_t version)
{
    b.str("walk").u32(uint32_t(-5)).u32(40).f32(25.f).u16(version);
}

std::vector<uint8_t> v5_motion()
{
    chunk_builder b;
    put_header(b, 5);
    // The loaded motion still holds all 32 bits; the cut happens on saving, where 0x80000003
    // becomes the single byte 3.
    b.u32(0x80000003u);  // flags: only the low byte survives
    b.u32(0x00010003u);  // bone or part: low 16 bits
    b.f32(1.5f).f32(2.5f).f32(3.5f).f32(0.5f);
    b.u32(2);
    // Each version 5 bone motion has a name and 32-bit flags, and 0x105 is reduced to 5 already on
    // loading.
    b.str("bip01").u32(0x105);
    put_old_envelopes(b);
    b.str("bip01_spine").u32(0);
    for (int i = 0; i != 6; ++i)
        put_old_envelope(b, 1, 1, {});
    return b.bytes();
}

std::vector<uint8_t> v4_motion()
{
    chunk_builder b;
    put_header(b, 4);
    // Version 4 differs here: a 16-bit bone or part comes first, then one byte per flag instead of
    // a flags word.
    b.u16(7).u8(1).u8(0);
    b.f32(1.5f).f32(2.5f).f32(3.5f).f32(0.5f);
    b.u32(3);
    // No name precedes the bone motion's flags in version 4, so the loader has to supply one.
    b.u32(0x105);
    put_old_envelopes(b);
    for (int m = 0; m != 2; ++m) {
        b.u32(0);
        for (int i = 0; i != 6; ++i)
            put_old_envelope(b, 1, 1, {});
    }
    return b.bytes();
}

// The version 6 form of a bone motion made from put_old_envelopes.
void put_v6_bone_motion(chunk_builder& b, const std::string& name, uint8_t flags)
{
    b.str(name).u8(flags);
    // Behaviours 0x102 and 0x203 come out as bytes 2 and 3, and the key count shrinks to 16 bits.
    b.u8(2).u8(3).u16(2);
    // The codes map -32..32 onto 0..65535 and drop the fraction: tension 1 gives 33 * 65535 / 64 =
    // 33791.48, stored as 33791, and 0 gives 32767.5, stored as 32767.
    b.f32(2.5f).f32(0.5f).u8(3).u16(33791).u16(0).u16(65535);
    b.u16(32767).u16(32767).u16(32767).u16(33791);
    // A stepped key ends after its shape byte, 9 bytes in all against 23 for the linear key above.
    b.f32(-1.f).f32(1.f).u8(4);
    for (int i = 0; i != 5; ++i)
        b.u8(1).u8(1).u16(0);
}

void put_v6_empty_bone_motion(chunk_builder& b, const std::string& name)
{
    b.str(name).u8(0);
    for (int i = 0; i != 6; ++i)
        b.u8(1).u8(1).u16(0);
}

std::vector<uint8_t> save(const xr_skl_motion& m)
{
    xr_memory_writer w;
    m.save(w);
    return w.data();
}

// Reads a bare payload without the chunk frame. The guarded callback yields whether the reader
// reached the end, so a load that leaves bytes unread is not reported as a success.
bool load(xr_skl_motion& m, const std::vector<uint8_t>& bytes)
{
    xr_reader r(bytes.data(), bytes.size());
    return xr_guarded_load([&] {
        m.load(r);
        return r.eof();
    });
}

std::vector<uint8_t> skl_file(const std::vector<uint8_t>& payload)
{
    chunk_builder b;
    b.chunk(skl_chunk_motion, payload);
    return b.bytes();
}

// Builds a key whose parameters come from seven consecutive 16-bit codes, q to q + 6, so that
// saving and loading can be compared exactly. An arbitrary float would be rounded to the nearest
// code below and differ.
xr_key grid_key(float time, float value, uint8_t shape, uint16_t q)
{
    xr_key k;
    k.time = time;
    k.value = value;
    k.shape = shape;
    // Version 6 stores no parameters for a stepped key, so they stay at their defaults here; other
    // values would be lost in a round trip.
    if (shape != shape_stepped) {
        k.tension = xr_key::dequantize(q);
        k.continuity = xr_key::dequantize(uint16_t(q + 1));
        k.bias = xr_key::dequantize(uint16_t(q + 2));
        for (int i = 0; i != 4; ++i)
            k.param[i] = xr_key::dequantize(uint16_t(q + 3 + i));
    }
    return k;
}

// A motion with every field away from its default and keys of every shape.
void fill(xr_skl_motion& m)
{
    m.name() = "run_fwd";
    m.frame_start() = 3;
    m.frame_end() = 117;
    m.fps() = 29.5f;
    m.bone_or_part() = -2;
    m.speed() = 1.25f;
    m.accrue() = 3.f;
    m.falloff() = 4.5f;
    m.power() = 0.75f;
    // Both flags lie in the low byte, the only part that version 6 writes, so they survive the
    // round trip.
    m.flags() = xr_skl_motion::flag_fx | xr_skl_motion::flag_stop_at_end;
    for (int b = 0; b != 3; ++b) {
        auto bm = std::make_unique<xr_bone_motion>("bone" + std::to_string(b));
        bm->set_flags(uint8_t(b * 3 + 1));
        for (size_t e = 0; e != xr_bone_motion::envelope_count; ++e) {
            xr_envelope& env = bm->envelope(e);
            env.set_pre_behaviour(uint8_t(e));
            env.set_post_behaviour(uint8_t(5 - e));
            // Key counts run from 0 (bone 0, envelope 0) to 7 (bone 2, envelope 5), which covers
            // empty envelopes too. The largest q is 6 * 1000 + 17 * 2 = 6034, so q + 6 still fits
            // 16 bits.
            for (int k = 0; k != int(e) + b; ++k)
                env.keys().push_back(
                    grid_key(float(k) / 30.f, float(k * e) - 0.5f, uint8_t((k + b) % 6), uint16_t(1000 * k + 17 * b)));
        }
        m.bone_motions().push_back(std::move(bm));
    }
}

void expect_same(const xr_skl_motion& a, const xr_skl_motion& b)
{
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.frame_start(), b.frame_start());
    EXPECT_EQ(a.frame_end(), b.frame_end());
    EXPECT_EQ(a.fps(), b.fps());
    EXPECT_EQ(a.bone_or_part(), b.bone_or_part());
    EXPECT_EQ(a.speed(), b.speed());
    EXPECT_EQ(a.accrue(), b.accrue());
    EXPECT_EQ(a.falloff(), b.falloff());
    EXPECT_EQ(a.power(), b.power());
    EXPECT_EQ(a.flags(), b.flags());
    // A fatal failure returns from this helper alone, which keeps the loop below from indexing
    // past the shorter list; the calling test goes on.
    ASSERT_EQ(a.bone_motions().size(), b.bone_motions().size());
    for (size_t i = 0; i != a.bone_motions().size(); ++i) {
        const xr_bone_motion& x = *a.bone_motions()[i];
        const xr_bone_motion& y = *b.bone_motions()[i];
        EXPECT_EQ(x.name(), y.name());
        EXPECT_EQ(x.flags(), y.flags());
        for (size_t e = 0; e != xr_bone_motion::envelope_count; ++e) {
            EXPECT_EQ(x.envelope(e).pre_behaviour(), y.envelope(e).pre_behaviour());
            EXPECT_EQ(x.envelope(e).post_behaviour(), y.envelope(e).post_behaviour());
            EXPECT_EQ(x.envelope(e).keys(), y.envelope(e).keys()) << i << " " << e;
        }
    }
}

}  // namespace

// These defaults are also what a failed load must leave behind, since the failure tests compare
// against a fresh motion.
TEST(motion, defaults)
{
    xr_skl_motion m;
    EXPECT_EQ(m.type(), motion_type_skeletal);
    EXPECT_EQ(m.fps(), 30.f);
    EXPECT_EQ(m.bone_or_part(), -1);
    EXPECT_EQ(m.speed(), 1.f);
    EXPECT_EQ(m.accrue(), 2.f);
    EXPECT_EQ(m.falloff(), 2.f);
    EXPECT_EQ(m.power(), 1.f);
    EXPECT_EQ(m.flags(), 0u);
    xr_bone_motion bm;
    for (size_t e = 0; e != xr_bone_motion::envelope_count; ++e) {
        EXPECT_EQ(bm.envelope(e).pre_behaviour(), behaviour_constant);
        EXPECT_EQ(bm.envelope(e).post_behaviour(), behaviour_constant);
        EXPECT_TRUE(bm.envelope(e).keys().empty());
    }
}

TEST(motion, version_6_round_trip)
{
    xr_skl_motion m;
    fill(m);
    std::vector<uint8_t> first = save(m);
    xr_skl_motion back;
    ASSERT_TRUE(load(back, first));
    expect_same(m, back);
    // Saving the loaded copy must give the same bytes, which also catches differences that the
    // field comparison does not look at.
    EXPECT_EQ(save(back), first);
}

TEST(motion, version_6_layout)
{
    xr_skl_motion m;
    m.name() = "idle";
    m.frame_end() = 2;
    m.flags() = 0x102;  // only the low byte is written
    m.bone_or_part() = 4;
    m.bone_motions().push_back(std::make_unique<xr_bone_motion>("root"));
    chunk_builder b;
    // Version 6 narrows several fields: flags 0x102 become the byte 2, the bone or part is a
    // signed 16-bit value, and the bone motion count has 16 bits.
    b.str("idle").u32(0).u32(2).f32(30.f).u16(6);
    b.u8(2).s16(4).f32(1.f).f32(2.f).f32(2.f).f32(1.f).u16(1);
    put_v6_empty_bone_motion(b, "root");
    EXPECT_EQ(save(m), b.bytes());
}

TEST(motion, version_5_is_written_back_as_version_6)
{
    xr_skl_motion m;
    ASSERT_TRUE(load(m, v5_motion()));
    EXPECT_EQ(m.name(), "walk");
    EXPECT_EQ(m.frame_start(), -5);
    EXPECT_EQ(m.frame_end(), 40);
    EXPECT_EQ(m.fps(), 25.f);
    EXPECT_EQ(m.flags(), 0x80000003u);
    // 0x00010003 in the stream keeps its low 16 bits, giving 3.
    EXPECT_EQ(m.bone_or_part(), 3);
    EXPECT_EQ(m.speed(), 1.5f);
    EXPECT_EQ(m.accrue(), 2.5f);
    EXPECT_EQ(m.falloff(), 3.5f);
    EXPECT_EQ(m.power(), 0.5f);
    ASSERT_EQ(m.bone_motions().size(), 2u);
    const xr_bone_motion& bm = *m.bone_motions()[0];
    EXPECT_EQ(bm.name(), "bip01");
    EXPECT_EQ(bm.flags(), 5);
    const xr_envelope& env = bm.envelope(0);
    EXPECT_EQ(env.pre_behaviour(), behaviour_repeat);
    EXPECT_EQ(env.post_behaviour(), behaviour_oscillate);
    ASSERT_EQ(env.keys().size(), 2u);
    EXPECT_EQ(env.keys()[0].shape, shape_linear);
    EXPECT_EQ(env.keys()[0].tension, 1.f);
    EXPECT_EQ(env.keys()[1].shape, shape_stepped);
    EXPECT_EQ(env.keys()[1].param[3], 4.f);  // the old form keeps a stepped key's values
    EXPECT_EQ(m.bone_motions()[1]->name(), "bip01_spine");

    chunk_builder b;
    b.str("walk").u32(uint32_t(-5)).u32(40).f32(25.f).u16(6);
    b.u8(3).s16(3).f32(1.5f).f32(2.5f).f32(3.5f).f32(0.5f).u16(2);
    put_v6_bone_motion(b, "bip01", 5);
    put_v6_empty_bone_motion(b, "bip01_spine");
    EXPECT_EQ(save(m), b.bytes());
}

// Names are the decimal index of each bone motion, and they are written out as ordinary names once
// the motion is saved as version 6.
TEST(motion, version_4_names_its_bone_motions_by_position)
{
    xr_skl_motion m;
    ASSERT_TRUE(load(m, v4_motion()));
    EXPECT_EQ(m.bone_or_part(), 7);
    EXPECT_EQ(m.flags(), uint32_t(xr_skl_motion::flag_fx));
    ASSERT_EQ(m.bone_motions().size(), 3u);
    EXPECT_EQ(m.bone_motions()[0]->name(), "0");
    EXPECT_EQ(m.bone_motions()[1]->name(), "1");
    EXPECT_EQ(m.bone_motions()[2]->name(), "2");

    chunk_builder b;
    b.str("walk").u32(uint32_t(-5)).u32(40).f32(25.f).u16(6);
    b.u8(1).s16(7).f32(1.5f).f32(2.5f).f32(3.5f).f32(0.5f).u16(3);
    put_v6_bone_motion(b, "0", 5);
    put_v6_empty_bone_motion(b, "1");
    put_v6_empty_bone_motion(b, "2");
    EXPECT_EQ(save(m), b.bytes());
}

TEST(motion, version_4_flag_bytes)
{
    struct row {
        uint8_t fx, stop;
        uint32_t flags;
    };
    // Any nonzero byte sets its flag, and its value is not carried over: a stop byte of 9 gives 2,
    // and 0xff with 1 gives 3. The zero count also shows that a motion without bone motions loads.
    for (row r : {row{0, 0, 0}, row{1, 0, 1}, row{0, 9, 2}, row{0xff, 1, 3}}) {
        chunk_builder b;
        put_header(b, 4);
        b.u16(0).u8(r.fx).u8(r.stop).f32(1).f32(2).f32(2).f32(1).u32(0);
        xr_skl_motion m;
        ASSERT_TRUE(load(m, b.bytes()));
        EXPECT_EQ(m.flags(), r.flags) << int(r.fx) << " " << int(r.stop);
    }
}

TEST(motion, unknown_versions_fail)
{
    struct row {
        uint16_t version;
        const char* message;
    };
    // Version 7 has a message of its own, while 0xffff shares the one for old versions, so the
    // loader does not treat every higher number alike.
    for (row r : {row{7, "unimplemented code path"}, row{3, "unexpected code path"}, row{0, "unexpected code path"},
                  row{0xffff, "unexpected code path"}}) {
        chunk_builder b;
        put_header(b, r.version);
        // The zero bytes leave data to read after the version, so running out of input is not what
        // ends the load.
        b.fill(64, 0);
        xr_skl_motion m;
        stderr_capture capture;
        std::vector<uint8_t> file = skl_file(b.bytes());
        xr_reader reader(file.data(), file.size());
        EXPECT_FALSE(m.load_skl(reader));
        std::string log = capture.text();
        EXPECT_NE(log.find(std::string("[bug] ") + r.message), std::string::npos) << log;
        EXPECT_NE(log.find("xr_skl_motion"), std::string::npos) << log;
    }
}

TEST(motion, counts_beyond_the_data_fail_before_allocating)
{
    chunk_builder b;
    put_header(b, 5);
    // The count claims 4294967295 bone motions and nothing follows it.
    b.u32(0).u32(0).f32(1).f32(2).f32(2).f32(1).u32(0xffffffffu);
    xr_skl_motion m;
    stderr_capture capture;
    EXPECT_FALSE(load(m, b.bytes()));

    chunk_builder c;
    put_header(c, 6);
    // The largest count the 16-bit field can hold, with just one bone motion supplied. The same
    // motion object is reused after the failed load above.
    c.u8(0).s16(0).f32(1).f32(2).f32(2).f32(1).u16(0xffff);
    put_v6_empty_bone_motion(c, "a");
    EXPECT_FALSE(load(m, c.bytes()));
}

TEST(skl, file_round_trip)
{
    temp_dir dir;
    xr_skl_motion m;
    fill(m);
    std::string path = dir.file("run.skl");
    ASSERT_TRUE(m.save_skl(path.c_str()));
    std::vector<uint8_t> first = dir.read("run.skl");
    // The file is exactly one motion chunk around the bytes that save produces, with nothing
    // before or after.
    EXPECT_EQ(first, skl_file(save(m)));

    xr_skl_motion back;
    ASSERT_TRUE(back.load_skl(path.c_str()));
    expect_same(m, back);
    std::string again = dir.file("again.skl");
    ASSERT_TRUE(back.save_skl(again.c_str()));
    EXPECT_EQ(dir.read("again.skl"), first);
}

// Packing must be invisible to the caller: the same payload in a compressed chunk loads into an
// equal motion.
TEST(skl, compressed_chunk_loads)
{
    xr_skl_motion m;
    fill(m);
    chunk_builder b;
    b.compressed_chunk(skl_chunk_motion, save(m));
    std::vector<uint8_t> file = b.bytes();
    xr_reader r(file.data(), file.size());
    xr_skl_motion back;
    ASSERT_TRUE(back.load_skl(r));
    expect_same(m, back);
}

TEST(skl, failures_leave_an_empty_motion)
{
    temp_dir dir;
    xr_skl_motion m;
    fill(m);
    // A file that cannot be opened changes nothing.
    EXPECT_FALSE(m.load_skl(dir.file("missing.skl").c_str()));
    EXPECT_EQ(m.name(), "run_fwd");

    // No chunk 0x1200.
    chunk_builder b;
    // The payload is valid and only the chunk id is wrong, so the missing id alone causes the
    // failure.
    b.chunk(skl_chunk_motion + 1, save(m));
    ASSERT_TRUE(dir.write("other.skl", b.bytes()));
    {
        stderr_capture capture;
        EXPECT_FALSE(m.load_skl(dir.file("other.skl").c_str()));
        EXPECT_NE(capture.text().find("[bug] assertion failed at"), std::string::npos);
        EXPECT_NE(capture.text().find("xr_skl_motion"), std::string::npos);
    }
    xr_skl_motion fresh;
    // Unlike a missing file, one that opens but fails to load resets the motion to its defaults,
    // discarding what it held before.
    expect_same(m, fresh);

    // Broken data after a good start: nothing half-built remains.
    fill(m);
    std::vector<uint8_t> payload = save(m);
    // The last key has shape (6 + 2) % 6 = 2 and so ends in 16-bit parameters; losing 3 bytes
    // breaks it off there, after two whole bone motions have been read. The chunk is framed anew
    // around the short payload, so its size is consistent.
    payload.resize(payload.size() - 3);
    ASSERT_TRUE(dir.write("cut.skl", skl_file(payload)));
    {
        stderr_capture capture;
        EXPECT_FALSE(m.load_skl(dir.file("cut.skl").c_str()));
    }
    expect_same(m, fresh);
}

TEST(skl, every_cut_fails_cleanly)
{
    xr_skl_motion m;
    fill(m);
    const std::vector<uint8_t> payload = save(m);
    const std::vector<uint8_t> file = skl_file(payload);
    stderr_capture capture;
    // The file cut anywhere: the chunk no longer fits.
    for (size_t n = 0; n != file.size(); ++n) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(n));
        xr_reader r(cut.data(), cut.size());
        xr_skl_motion back;
        ASSERT_FALSE(back.load_skl(r)) << n;
        ASSERT_TRUE(back.bone_motions().empty());
    }
    // The payload cut anywhere inside a well-framed chunk.
    for (size_t n = 0; n != payload.size(); ++n) {
        // Counts precede the items they count, so every proper prefix lacks something the loader
        // still expects, even though the chunk frame itself is correct.
        std::vector<uint8_t> cut = skl_file(std::vector<uint8_t>(payload.begin(), payload.begin() + std::ptrdiff_t(n)));
        xr_reader r(cut.data(), cut.size());
        xr_skl_motion back;
        ASSERT_FALSE(back.load_skl(r)) << n;
    }
}

TEST(skl, every_garbled_byte_fails_cleanly_or_loads)
{
    xr_skl_motion m;
    fill(m);
    const std::vector<uint8_t> file = skl_file(save(m));
    stderr_capture capture;
    size_t loaded = 0, failed = 0;
    for (size_t i = 0; i != file.size(); ++i) {
        // Four replacements per byte: zero, all ones, the top bit flipped, and the next value,
        // which wraps from 0xff to 0. Where the byte already is 0 or 0xff, one of them leaves the
        // file unchanged, and that pass should load.
        for (uint8_t value : {uint8_t(0), uint8_t(0xff), uint8_t(file[i] ^ 0x80), uint8_t(file[i] + 1)}) {
            std::vector<uint8_t> bad = file;
            bad[i] = value;
            xr_reader r(bad.data(), bad.size());
            xr_skl_motion back;
            if (!back.load_skl(r)) {
                ++failed;
                ASSERT_TRUE(back.bone_motions().empty());
                continue;
            }
            ++loaded;
            // What loads saves, and the saved form is stable.
            std::vector<uint8_t> once = save(back);
            xr_skl_motion again;
            ASSERT_TRUE(load(again, once)) << i;
            // The comparison is between two saves, not with the damaged file, because loading may
            // normalize it. Bytes are compared rather than fields because a changed byte can turn
            // a float into NaN, which never equals itself.
            ASSERT_EQ(save(again), once) << i;
            // The result is discarded; the call only has to return for damaged and empty
            // envelopes. Undamaged keys end at 6 / 30 = 0.2, so 0.7 lies past the last one, where
            // the post behaviour applies.
            for (const auto& bm : back.bone_motions())
                for (const auto& env : bm->envelopes())
                    (void)env->evaluate(0.7f);
        }
    }
    // Both counters must move, otherwise the loop would have exercised just one of its two
    // branches.
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(failed, 0u);
}
