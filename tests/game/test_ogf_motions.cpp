// Motions of OGF v4 models and motion files: tracks of every flag combination, rotation
// decoding, motion parameters with marks, partitions and their bones, the key chunks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "chunk_builder.h"
#include "file_bytes.h"
#include "ogf_fixtures.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {
namespace {

using bone_motion = xr_bone_motion;

// Puts the bytes in a file_bytes object, which lives until load_omf has returned, and gives its
// reader to the model. The result is load_omf's own: true for the files made by omf_file from a
// good set, false for the broken ones below, whose message the caller collects with a
// stderr_capture.
bool omf_from(xr_ogf_v4& model, const std::vector<uint8_t>& bytes)
{
    file_bytes file(bytes);
    return model.load_omf(file.reader());
}

// Builds a motion file from one description: the parameter chunk first, the key chunk behind it.
// Both come from the same set, so names, counts and lengths agree; a test that needs them to
// disagree has to build the two chunks itself from two sets.
std::vector<uint8_t> omf_file(const ogf_motion_set& set)
{
    chunk_builder b;
    b.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(set));
    b.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(set));
    return b.bytes();
}

// One partition over count bones named b0, b1, ... and one motion with the given tracks.
ogf_motion_set one_motion(const std::vector<ogf_track>& tracks, uint32_t length)
{
    ogf_motion_set set;
    ogf_partition p{"all", {}};
    // Bone i gets id i, so the ids run from 0 without a gap: two tracks give b0 with id 0 and b1
    // with id 1. A gap in the ids would fail the load, which is a case of its own further down.
    for (size_t i = 0; i != tracks.size(); ++i)
        p.bones.emplace_back("b" + std::to_string(i), uint32_t(i));
    set.partitions = {p};
    ogf_motion m;
    m.name = "m";
    // The length goes in as given, with any bits above the frame count, so that a caller can pass
    // 0x8000000A for ten frames.
    m.length = length;
    m.tracks = tracks;
    set.motions = {m};
    return set;
}

// One combination of track flags. frames is the count handed to the reader, since the track is
// read with a count from outside; bytes is the exact size the track must take, its flag byte
// included.
struct track_case {
    const char* name;
    uint8_t flags;
    u32 frames;
    size_t bytes;
};

// Makes a track whose x rotation and whose first two translation axes differ on every frame, so no
// key is dropped as a held value and key counts can be compared with frame counts. Bit 0x02 leaves
// a single rotation; bit 0x01 adds one translation step per frame.
ogf_track make_track(uint8_t flags, u32 frames)
{
    ogf_track t;
    t.flags = flags;
    // Emptied first, so the number of rotations is just what the loop adds: one with bit 0x02,
    // otherwise one per frame, and none for 0 frames.
    t.rotations.clear();
    for (u32 k = 0; k != ((flags & 0x02) ? 1 : frames); ++k)
        t.rotations.push_back({int16_t(100 * k), 0, 0, 32767});
    if (flags & 0x01) {
        // Step k is (k + 1, -k, 7): the first axis rises, the second falls and the third is held.
        // At k = 3 it is (4, -3, 7).
        for (u32 k = 0; k != frames; ++k)
            t.steps.push_back({int16_t(k + 1), int16_t(-int(k)), 7});
    }
    // Powers of two for the sizes and whole numbers for the origin keep step * size + origin exact
    // in a float, so the test may compare with EXPECT_EQ. The constant 4, 5, 6 differs from the
    // origin 1, 2, 3, so a reader that takes one for the other is noticed.
    t.size[0] = 0.5f, t.size[1] = 0.25f, t.size[2] = 2;
    t.origin[0] = 1, t.origin[1] = 2, t.origin[2] = 3;
    t.constant[0] = 4, t.constant[1] = 5, t.constant[2] = 6;
    return t;
}

TEST(ogf_motions, track_flags_and_their_byte_counts)
{
    // The sizes are sums: 1 flag byte, then 8 for a constant rotation or 4 + 8 per frame for keys,
    // then 12 for a constant translation or 4 + 3 or 6 per frame + 24 for steps. Ten frames of
    // rotation keys with 16-bit steps make 1 + 4 + 80 + 4 + 60 + 24 = 173.
    const track_case cases[] = {
        {"constant rotation and translation", 0x02, 10, 1 + 8 + 12},
        {"constant rotation, 16-bit flag alone", 0x06, 10, 1 + 8 + 12},
        {"rotation keys, constant translation", 0x00, 10, 1 + 4 + 80 + 12},
        {"rotation keys, 16-bit translation", 0x05, 10, 1 + 4 + 80 + 4 + 60 + 24},
        {"rotation keys, 8-bit translation", 0x01, 10, 1 + 4 + 80 + 4 + 30 + 24},
        {"constant rotation, 8-bit translation", 0x03, 10, 1 + 8 + 4 + 30 + 24},
        {"constant rotation, 16-bit translation", 0x07, 10, 1 + 8 + 4 + 60 + 24},
        {"no frames", 0x05, 0, 1 + 4 + 4 + 24},
        {"high bits ignored", 0xf8, 3, 1 + 4 + 24 + 12},
    };
    for (const track_case& c : cases) {
        SCOPED_TRACE(c.name);
        ogf_track t = make_track(c.flags, c.frames);
        // Checks the fixture's own count first; if it were off, the reader's position below would
        // be blamed for it.
        ASSERT_EQ(ogf_track_size(t), c.bytes);
        chunk_builder b;
        put_ogf4_track(b, t);
        // One more byte behind the track, so a reader that takes a byte too many moves onto it and
        // is caught by tell(), not by running out of data.
        b.u8(0xee);
        xr_reader r(b.bytes().data(), b.size());
        xr_ogf_v4::bone_motion_io track("bone");
        // xr_guarded_load turns a failure inside read into false; the lambda's own true is reached
        // when read comes back normally.
        ASSERT_TRUE(xr_guarded_load([&] {
            track.read(r, c.frames);
            return true;
        }));
        EXPECT_EQ(r.tell(), c.bytes);
        EXPECT_EQ(track.name(), "bone");
        // The flag byte of the file describes how the track is stored and must not leak into the
        // flags of the bone motion, which stay 0 even for a track of 0x05.
        EXPECT_EQ(track.flags(), 0u);
        // An animated channel gives one key per frame, a constant one a single key. 0xf8 has
        // neither of the two bits set, so it must act like 0x00: three rotation keys and one
        // translation key for its three frames.
        const size_t rotation_keys = (c.flags & 0x02) ? 1 : c.frames;
        const size_t translation_keys = (c.flags & 0x01) ? c.frames : 1;
        // The x rotation angle and every translation channel change from key to key.
        EXPECT_EQ(track.envelope(bone_motion::env_rotation_x).keys().size(), rotation_keys);
        // The z axis is left out: its step is 7 on every frame, and as held values make no new
        // keys its count does not follow the frames.
        for (size_t e : {bone_motion::env_position_x, bone_motion::env_position_y})
            EXPECT_EQ(track.envelope(e).keys().size(), translation_keys) << e;
        if (c.flags & 0x01) {
            for (u32 k = 0; k != c.frames; ++k) {
                const xr_key& key = track.envelope(bone_motion::env_position_x).keys()[k];
                // Frames are 1/30 of a second apart, and the expected value repeats the decoding,
                // step * size + origin. At k = 3 the x value is 4 * 0.5 + 1 = 3 and the y value -3
                // * 0.25 + 2 = 1.25.
                EXPECT_EQ(key.time, f32(k) / 30.0f);
                EXPECT_EQ(key.value, f32(int(k) + 1) * 0.5f + 1.0f);
                EXPECT_EQ(track.envelope(bone_motion::env_position_y).keys()[k].value, -f32(k) * 0.25f + 2.0f);
            }
        } else {
            // A constant translation is one key at time 0 with the stored number as it is. Were
            // size and origin applied to it, z would come out as 6 * 2 + 3 = 15.
            EXPECT_EQ(track.envelope(bone_motion::env_position_z).keys()[0].value, 6.0f);
            EXPECT_EQ(track.envelope(bone_motion::env_position_z).keys()[0].time, 0.0f);
        }
    }
}

// Held values make no new keys: the same keys as the envelope's own insertion in time order.
TEST(ogf_motions, held_values_match_the_envelope_insertion)
{
    ogf_track t;
    t.flags = 0x01;
    // Identity twice, a quarter turn about z twice, identity again: the z angle changes at frames
    // 2 and 4, which leaves three keys. The x steps 1, 1, 2, 2, 1 change at the same frames, while
    // the z step stays 5 and leaves one.
    t.rotations = {{0, 0, 0, 32767}, {0, 0, 0, 32767}, {0, 0, 23170, 23170}, {0, 0, 23170, 23170}, {0, 0, 0, 32767}};
    t.steps = {{1, 0, 5}, {1, 0, 5}, {2, 0, 5}, {2, 1, 5}, {1, 1, 5}};
    // With a size of 1 and no origin set, the decoded translation equals the step, which is why
    // the expected side can insert the steps directly.
    t.size[0] = t.size[1] = t.size[2] = 1;
    chunk_builder b;
    put_ogf4_track(b, t);
    xr_reader r(b.bytes().data(), b.size());
    xr_ogf_v4::bone_motion_io track("bone");
    ASSERT_TRUE(xr_guarded_load([&] {
        track.read(r, 5);
        return true;
    }));

    xr_bone_motion expected("bone");
    for (u32 k = 0; k != 5; ++k) {
        const f32 time = f32(k) / 30.0f;
        xr_vector3 a =
            ogf_quaternion_angles(t.rotations[k][0], t.rotations[k][1], t.rotations[k][2], t.rotations[k][3]);
        // The angles come back in the order y, x, z: a.x goes to the y rotation and a.y to the x
        // rotation. The expected side has to follow this order, or the comparison would pair
        // different angles.
        expected.envelope(bone_motion::env_rotation_y).insert_key(time, a.x);
        expected.envelope(bone_motion::env_rotation_x).insert_key(time, a.y);
        expected.envelope(bone_motion::env_rotation_z).insert_key(time, a.z);
        // Relies on the three position envelopes lying next to each other in the order x, y, z.
        for (size_t c = 0; c != 3; ++c)
            expected.envelope(bone_motion::env_position_x + c).insert_key(time, f32(t.steps[k][c]));
    }
    for (size_t e = 0; e != bone_motion::envelope_count; ++e)
        EXPECT_EQ(track.envelope(e).keys(), expected.envelope(e).keys()) << e;
    // The counts are given as numbers too: if the reader and insert_key both kept a key for each
    // frame, the comparison above would still pass.
    EXPECT_EQ(track.envelope(bone_motion::env_position_x).keys().size(), 3u);
    EXPECT_EQ(track.envelope(bone_motion::env_position_z).keys().size(), 1u);
    EXPECT_EQ(track.envelope(bone_motion::env_rotation_z).keys().size(), 3u);
}

TEST(ogf_motions, a_track_cut_short_fails)
{
    // The four values cover rotation keys and a single rotation, and constant, 8-bit and 16-bit
    // translations. The track itself is good, so the cut is its one fault.
    for (uint8_t flags : {0x00, 0x01, 0x02, 0x05}) {
        ogf_track t = make_track(flags, 10);
        chunk_builder b;
        put_ogf4_track(b, t);
        // Tries each length from nothing up to one byte short of the whole, for flags 0x02 that is
        // 0 to 20 of 21 bytes. None of them may load, so each value read has to be checked against
        // the end of the data.
        for (size_t cut = 0; cut != b.size(); ++cut) {
            xr_reader r(b.bytes().data(), cut);
            xr_ogf_v4::bone_motion_io track("bone");
            // Made anew in each round; it keeps the messages of the many expected failures out of
            // the test's output.
            stderr_capture quiet;
            EXPECT_FALSE(xr_guarded_load([&] {
                track.read(r, 10);
                return true;
            })) << int(flags)
                << " " << cut;
        }
        // A frame count the bytes cannot hold fails before any key is made; without animated
        // channels the count takes no bytes.
        if (flags == 0x02)
            continue;
        xr_reader r(b.bytes().data(), b.size());
        xr_ogf_v4::bone_motion_io track("bone");
        stderr_capture quiet;
        EXPECT_FALSE(xr_guarded_load([&] {
            // The data is whole this time and only the count is wrong: 0x7fffffff rotation keys of
            // 8 bytes would need about 17 GB, a size that does not even fit in 32 bits.
            track.read(r, 0x7fffffff);
            return true;
        }));
    }
}

TEST(ogf_motions, sixteen_bit_translation_steps)
{
    ogf_track t;
    t.flags = 0x05;
    t.rotations.assign(10, {0, 0, 0, 32767});
    t.steps.assign(10, {0, 0, 0});
    // The two ends of the 16-bit range. size is left at the value a new track has, 0.001 by the
    // expected results: -32768 * 0.001 + 1 = -31.768 on x and 32767 * 0.001 + 3 = 35.767 on z. The
    // step of 0 on y gives the origin, 2.
    t.steps[0] = {-32768, 0, 32767};
    t.origin[0] = 1, t.origin[1] = 2, t.origin[2] = 3;
    chunk_builder b;
    put_ogf4_track(b, t);
    // 1 + 4 + 80 + 4 + 60 + 24, as in the table of track sizes above; with 8-bit steps it would be
    // 143.
    ASSERT_EQ(b.size(), 173u);
    xr_reader r(b.bytes().data(), b.size());
    xr_ogf_v4::bone_motion_io track("bone");
    ASSERT_TRUE(xr_guarded_load([&] {
        track.read(r, 10);
        return true;
    }));
    // Near rather than equal, because 0.001 has no exact float form and the product is rounded.
    EXPECT_NEAR(track.envelope(bone_motion::env_position_x).keys()[0].value, -31.768f, 1e-4);
    EXPECT_NEAR(track.envelope(bone_motion::env_position_y).keys()[0].value, 2.0f, 1e-6);
    EXPECT_NEAR(track.envelope(bone_motion::env_position_z).keys()[0].value, 35.767f, 1e-4);
}

TEST(ogf_motions, rotation_decoding)
{
    constexpr f32 half_pi = f32(std::numbers::pi / 2);
    constexpr f32 pi = f32(std::numbers::pi);
    // A stored quaternion as four 16-bit numbers, with 32767 for 1, and the angles it must give,
    // in the order in which ogf_quaternion_angles returns them.
    struct rotation_case {
        s16 x, y, z, w;
        xr_vector3 angles;
    };
    // 23170 is about 32767 * 0.7071, the sine and cosine of 45 degrees, so with w and one axis
    // both at 23170 the rotation is a quarter turn about that axis. A turn about y shows in the
    // first angle, about x in the second, about z in the third, each as minus half pi. The last
    // row, a half turn about x, comes out as pi in both the first and the third angle.
    const rotation_case cases[] = {
        {0, 0, 0, 32767, {0, 0, 0}},
        {0, 0, 23170, 23170, {0, 0, -half_pi}},
        {0, 23170, 0, 23170, {-half_pi, 0, 0}},
        {23170, 0, 0, 23170, {0, -half_pi, 0}},  // c = 0: the second branch
        {32767, 0, 0, 0, {pi, 0, pi}},
    };
    for (const rotation_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z << " " << c.w);
        xr_vector3 a = ogf_quaternion_angles(c.x, c.y, c.z, c.w);
        // The tolerance takes up the rounding of the stored numbers: the exact value for 45
        // degrees would be about 23169.77, not 23170.
        EXPECT_NEAR(a.x, c.angles.x, 1e-4);
        EXPECT_NEAR(a.y, c.angles.y, 1e-4);
        EXPECT_NEAR(a.z, c.angles.z, 1e-4);
    }
    // The second branch sets the third angle to exactly 0.
    EXPECT_EQ(ogf_quaternion_angles(23170, 0, 0, 23170).z, 0.0f);

    // The angles go to the rotation envelopes in their order.
    ogf_track t;
    // A quarter turn about y, whose whole angle is in the first number returned. A reader that
    // filled the envelopes in the order x, y, z would put it on the x rotation, and both checks
    // below would fail.
    t.rotations = {{0, 23170, 0, 23170}};
    chunk_builder b;
    put_ogf4_track(b, t);
    xr_reader r(b.bytes().data(), b.size());
    xr_ogf_v4::bone_motion_io track("bone");
    ASSERT_TRUE(xr_guarded_load([&] {
        track.read(r, 5);
        return true;
    }));
    EXPECT_NEAR(track.envelope(bone_motion::env_rotation_y).keys()[0].value, -half_pi, 1e-4);
    EXPECT_NEAR(track.envelope(bone_motion::env_rotation_x).keys()[0].value, 0.0f, 1e-6);
}

TEST(ogf_motions, the_length_word_and_key_times)
{
    ogf_track t = make_track(0x01, 10);
    xr_ogf_v4 model;
    // 0x8000000A is bit 31 on top of the number 10. The bit is not part of the frame count, so the
    // motion must end at frame 10 and have ten keys on each channel that changes.
    ASSERT_TRUE(omf_from(model, omf_file(one_motion({t}, 0x8000000Au))));
    EXPECT_EQ(model.model_type(), u32(mt4_motions_only));
    ASSERT_EQ(model.motions().size(), 1u);
    const xr_skl_motion& m = *model.motions()[0];
    EXPECT_EQ(m.frame_start(), 0);
    EXPECT_EQ(m.frame_end(), 10);
    EXPECT_EQ(m.fps(), 30.0f);
    ASSERT_EQ(m.bone_motions().size(), 1u);
    // The list holds pointers to the base class; the cast checks that the object behind one is the
    // v4 type, the one that can read a track.
    EXPECT_NE(dynamic_cast<const xr_ogf_v4::bone_motion_io*>(m.bone_motions()[0].get()), nullptr);
    const xr_key_vec& keys = m.bone_motions()[0]->envelope(bone_motion::env_position_x).keys();
    ASSERT_EQ(keys.size(), 10u);
    // The time must be the quotient: 3.0f / 30.0f is the same float as 0.1f, while 3 times an
    // already rounded 1/30 can land on the neighbouring float.
    EXPECT_EQ(keys[3].time, 3.0f / 30.0f);
    EXPECT_EQ(keys[3].time, 0.1f);
    EXPECT_EQ(m.bone_motions()[0]->envelope(bone_motion::env_rotation_x).keys().size(), 10u);
}

// The bone motion that inserting every frame's values in time order makes of a track.
std::unique_ptr<xr_bone_motion> inserted_track(const std::string& name, const ogf_track& t, u32 frames)
{
    auto expected = std::make_unique<xr_bone_motion>(name);
    // Follows the same rule as the reader: with bit 0x02 there is one rotation for the whole
    // motion, inserted at time 0, however many frames there are.
    const u32 rotation_frames = (t.flags & 0x02) ? 1 : frames;
    for (u32 k = 0; k != rotation_frames; ++k) {
        const auto& q = t.rotations[k];
        const xr_vector3 a = ogf_quaternion_angles(q[0], q[1], q[2], q[3]);
        const f32 time = f32(k) / 30.0f;
        expected->envelope(bone_motion::env_rotation_y).insert_key(time, a.x);
        expected->envelope(bone_motion::env_rotation_x).insert_key(time, a.y);
        expected->envelope(bone_motion::env_rotation_z).insert_key(time, a.z);
    }
    const u32 translation_frames = (t.flags & 0x01) ? frames : 1;
    for (u32 k = 0; k != translation_frames; ++k) {
        for (size_t c = 0; c != 3; ++c) {
            // Multiplies first and adds the origin after. The caller compares the bits of the
            // floats, so a sum arranged in another way could round differently and fail.
            const f32 value = (t.flags & 0x01) ? f32(t.steps[k][c]) * t.size[c] + t.origin[c] : t.constant[c];
            expected->envelope(bone_motion::env_position_x + c).insert_key(f32(k) / 30.0f, value);
        }
    }
    return expected;
}

// Writes a motion to memory, so that two motions can be compared by the bytes they save; this
// takes in whatever save writes besides the keys.
std::vector<u8> saved(const xr_bone_motion& m)
{
    xr_memory_writer w;
    m.save(w);
    return w.data();
}

// Every key of every envelope after a load, and every byte a loaded motion saves, are those of
// the envelopes' own insertion, whichever envelope of a track is used first and however.
TEST(ogf_motions, loaded_keys_and_saved_bytes_whatever_is_used_first)
{
    ogf_motion_set set = sample_motion_set();
    // A track of every form, with held and repeated values, over 12 frames.
    ogf_motion busy;
    busy.name = "busy";
    // The sample's two motions have the ids 0 and 1, so the third takes 2. Ids have to fill the
    // list without a gap or a double for the load to succeed.
    busy.id = 2;
    busy.length = 12;
    // One track for each of the sample's three bones: rotation keys with a constant, an 8-bit and
    // a 16-bit translation.
    for (uint8_t flags : {0x00, 0x01, 0x05}) {
        ogf_track t;
        t.flags = flags;
        t.rotations.clear();
        for (int k = 0; k != 12; ++k) {
            // k / 3 holds the first number for three frames at a time: -9000, -5000, -1000, 3000.
            // The second changes its sign on each frame and the third climbs by 1000, so the
            // angles come from held and changing numbers together.
            const int16_t turn = int16_t(k / 3 * 4000 - 9000);
            t.rotations.push_back({turn, int16_t(k % 2 ? 300 : -300), int16_t(k * 1000), 30000});
            // The x step changes on every second frame and the z step stays 0. With bit 0x04 the y
            // step runs from -9000 to 13000 and needs its 16 bits; without it, it is -k and fits
            // in 8.
            t.steps.push_back({int16_t(k / 2), int16_t(flags & 0x04 ? k * 2000 - 9000 : -k), 0});
        }
        t.size[0] = 0.125f, t.size[1] = 0.001f, t.size[2] = 3;
        t.origin[0] = -1, t.origin[1] = 0.5f, t.origin[2] = 7;
        busy.tracks.push_back(t);
    }
    set.motions.push_back(busy);
    // An order of keys that came with the sample was made before the third motion was added, so it
    // is dropped.
    set.key_order.clear();

    // What each use of an envelope asks of it first.
    using first_use = std::function<void(const xr_bone_motion&, size_t)>;
    // Three ways to touch a loaded motion first: the key list, an evaluation at 0.05 seconds,
    // halfway between frames 1 and 2, and a save of the whole motion, which takes no notice of the
    // envelope index. The keys must come out the same after each.
    const std::pair<const char*, first_use> uses[] = {
        {"keys", [](const xr_bone_motion& m, size_t e) { (void)m.envelope(e).keys().size(); }},
        {"evaluate", [](const xr_bone_motion& m, size_t e) { (void)m.envelope(e).evaluate(0.05f); }},
        {"save", [](const xr_bone_motion& m, size_t) { (void)saved(m); }},
    };
    const std::vector<uint8_t> file = omf_file(set);
    for (const auto& [use_name, use] : uses) {
        // One envelope of the translation and one of the rotation, as a track stores the two
        // apart.
        for (size_t first : {size_t(bone_motion::env_position_x), size_t(bone_motion::env_rotation_z)}) {
            SCOPED_TRACE(testing::Message() << use_name << " " << first);
            // A new model for each pair of use and envelope: in one that had been looked at
            // before, the use would no longer be the first.
            xr_ogf_v4 model;
            ASSERT_TRUE(omf_from(model, file));
            ASSERT_EQ(model.motions().size(), set.motions.size());
            for (const ogf_motion& source : set.motions) {
                // Taken by id, because the model places its motions by id and not in the order of
                // the set.
                const xr_skl_motion& m = *model.motions()[source.id];
                ASSERT_EQ(m.bone_motions().size(), source.tracks.size());
                for (size_t b = 0; b != source.tracks.size(); ++b) {
                    const xr_bone_motion& loaded = *m.bone_motions()[b];
                    // Has to come before any other look at this motion's envelopes; the loop over
                    // the keys below would otherwise be their first use.
                    use(loaded, first);
                    // The length word may carry bits above the frame count; the mask takes them
                    // off before it is used as a number of frames.
                    const auto expected =
                        inserted_track(loaded.name(), source.tracks[b], source.length & ogf4_motion_length_mask);
                    for (size_t e = 0; e != bone_motion::envelope_count; ++e) {
                        const xr_key_vec& got = loaded.envelope(e).keys();
                        const xr_key_vec& want = expected->envelope(e).keys();
                        ASSERT_EQ(got.size(), want.size()) << source.name << " " << b << " " << e;
                        for (size_t k = 0; k != got.size(); ++k) {
                            // Comparing bits tells 0 from -0, which a comparison of floats takes
                            // as equal.
                            EXPECT_EQ(std::bit_cast<u32>(got[k].value), std::bit_cast<u32>(want[k].value));
                            EXPECT_EQ(std::bit_cast<u32>(got[k].time), std::bit_cast<u32>(want[k].time));
                            EXPECT_EQ(got[k].shape, want[k].shape);
                        }
                        EXPECT_EQ(loaded.envelope(e).pre_behaviour(), expected->envelope(e).pre_behaviour());
                        EXPECT_EQ(loaded.envelope(e).post_behaviour(), expected->envelope(e).post_behaviour());
                    }
                    EXPECT_EQ(saved(loaded), saved(*expected)) << source.name << " " << b;
                }
            }
        }
    }

    // A copy of an envelope not yet used holds the same keys, and outlives the model.
    std::vector<xr_envelope> copies;
    {
        // The model lives only inside this block. The copies are looked at after it has ended, so
        // one that still depended on the model's data would be found out.
        xr_ogf_v4 model;
        ASSERT_TRUE(omf_from(model, file));
        // Motion 2 is busy, and its track 1 is the one with 8-bit steps. Nothing has asked for its
        // keys before the copies are made.
        const xr_bone_motion& track = *model.motions()[2]->bone_motions()[1];
        for (size_t e = 0; e != bone_motion::envelope_count; ++e)
            copies.push_back(track.envelope(e));
    }
    // The name given here does not matter, as only keys are compared.
    const auto expected = inserted_track("b", busy.tracks[1], 12);
    for (size_t e = 0; e != bone_motion::envelope_count; ++e)
        EXPECT_EQ(copies[e].keys(), expected->envelope(e).keys()) << e;
}

TEST(ogf_motions, motion_parameters_and_marks)
{
    xr_ogf_v4 model;
    ASSERT_TRUE(omf_from(model, sample_omf()));
    ASSERT_EQ(model.motions().size(), 2u);
    // Placed by id: walk has id 0, idle id 1.
    const auto& walk = static_cast<const xr_skl_motion&>(*model.motions()[0]);
    const auto& idle = static_cast<const xr_skl_motion&>(*model.motions()[1]);
    EXPECT_NE(dynamic_cast<const xr_ogf_v4::motion_io*>(&walk), nullptr);
    EXPECT_EQ(walk.name(), "walk");
    EXPECT_EQ(walk.speed(), 1.5f);
    EXPECT_EQ(walk.frame_end(), 2);
    EXPECT_EQ(idle.name(), "idle");
    EXPECT_EQ(idle.flags(), 2u);
    EXPECT_EQ(idle.bone_or_part(), 0);
    EXPECT_EQ(idle.frame_end(), 4);
    EXPECT_EQ(idle.accrue(), 2.0f);
    ASSERT_EQ(idle.marks().size(), 2u);
    EXPECT_EQ(idle.marks()[0]->name, "step");
    ASSERT_EQ(idle.marks()[0]->intervals.size(), 2u);
    EXPECT_EQ(idle.marks()[0]->intervals[1], std::make_pair(0.2f, 0.3f));
    // A mark without intervals is still a mark: a reader that dropped it would leave one mark
    // here, not two.
    EXPECT_EQ(idle.marks()[1]->name, "empty");
    EXPECT_TRUE(idle.marks()[1]->intervals.empty());
    EXPECT_TRUE(walk.marks().empty());

    // The partitions made the bones, with ids and no parents.
    ASSERT_EQ(model.bones().size(), 3u);
    EXPECT_EQ(model.bones()[2]->name(), "head");
    EXPECT_EQ(model.bones()[2]->id(), 2u);
    EXPECT_EQ(model.bones()[2]->parent(), nullptr);
    ASSERT_EQ(model.partitions().size(), 1u);
    EXPECT_NE(dynamic_cast<const xr_ogf_v4::partition_io*>(model.partitions()[0].get()), nullptr);
    EXPECT_EQ(model.partitions()[0]->bones(), (std::vector<std::string>{"root", "spine", "head"}));

    // Version 3 has no marks; version 4 reads a mark count even when it is 0.
    for (uint16_t version : {3, 4}) {
        ogf_motion_set set = sample_motion_set();
        set.version = version;
        // Motion 0 of the set is idle, the one with marks. It has id 1, which is why the loaded
        // model is asked for motion 1.
        set.motions[0].marks.clear();
        xr_ogf_v4 other;
        ASSERT_TRUE(omf_from(other, omf_file(set))) << version;
        EXPECT_TRUE(other.motions()[1]->marks().empty());
    }
}

TEST(ogf_motions, keys_in_any_order_are_matched_by_name)
{
    // The same two motions with their keys written in both orders. Idle has 4 frames and walk 2,
    // so keys matched by their place and not by name would show in frame_end().
    for (std::vector<size_t> order : {std::vector<size_t>{0, 1}, std::vector<size_t>{1, 0}}) {
        ogf_motion_set set = sample_motion_set();
        set.key_order = order;
        xr_ogf_v4 model;
        ASSERT_TRUE(omf_from(model, omf_file(set)));
        EXPECT_EQ(model.motions()[1]->name(), "idle");
        EXPECT_EQ(model.motions()[1]->frame_end(), 4);
        EXPECT_EQ(model.motions()[0]->frame_end(), 2);
        EXPECT_EQ(model.motions()[0]->bone_motions().size(), 3u);
    }
}

TEST(ogf_motions, broken_parameters_and_keys)
{
    // change damages a good sample set; message is a piece of the text that the failed load must
    // write to stderr.
    struct broken_case {
        const char* name;
        std::function<void(ogf_motion_set&)> change;
        const char* message;
    };
    // The sample has bones 0 to 2 and motions 0 and 1. So neck at id 2 contradicts head, which is
    // there already; head moved to id 5 leaves the places 2 to 4 empty; and motion id 2 is one
    // past the end of the list.
    const broken_case cases[] = {
        {"parameters version 2", [](ogf_motion_set& s) { s.version = 2; }, "assertion failed"},
        {"parameters version 5", [](ogf_motion_set& s) { s.version = 5; }, "assertion failed"},
        {"bone id 64", [](ogf_motion_set& s) { s.partitions[0].bones[2].second = 64; }, "assertion failed"},
        {"bone name disagrees",
         [](ogf_motion_set& s) {
             s.partitions.push_back({"x", {{"neck", 2}}});
         },
         "assertion failed"},
        {"a bone place left empty", [](ogf_motion_set& s) { s.partitions[0].bones[2].second = 5; }, "assertion failed"},
        {"motion id beyond the count", [](ogf_motion_set& s) { s.motions[0].id = 2; }, "assertion failed"},
        {"two motions with one id", [](ogf_motion_set& s) { s.motions[0].id = 0; }, "assertion failed"},
        {"unknown motion in the keys", [](ogf_motion_set& s) { s.motions[1].name = "walk2"; }, "unknown motion"},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        ogf_motion_set set = sample_motion_set();
        c.change(set);
        std::vector<uint8_t> file = omf_file(set);
        // omf_file takes both chunks from one set, in which the new name would agree with itself.
        // For this case the parameters come from an unchanged sample and the keys from the changed
        // one.
        if (std::string(c.name) == "unknown motion in the keys") {
            // Keys name "walk2"; parameters say "walk".
            ogf_motion_set params = sample_motion_set();
            chunk_builder b;
            b.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(params));
            b.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(set));
            file = b.bytes();
        }
        xr_ogf_v4 model;
        stderr_capture log;
        EXPECT_FALSE(omf_from(model, file));
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        // A failed load leaves nothing behind: whatever was read before the fault was met must be
        // gone again.
        EXPECT_TRUE(model.bones().empty());
        EXPECT_TRUE(model.motions().empty());
        EXPECT_TRUE(model.partitions().empty());
    }
}

TEST(ogf_motions, key_chunk_structure)
{
    ogf_motion_set set = sample_motion_set();
    chunk_builder params = ogf4_motion_params_payload(set);

    // A payload for the key chunk that is put beside good parameters, so the fault has to lie in
    // the keys.
    struct key_case {
        const char* name;
        std::vector<uint8_t> keys;
        const char* message;
    };
    // Sub-chunk 0 of the key chunk holds the number of motions, and the motions follow in
    // sub-chunks counted from 1, each with its name, its length and its tracks.
    chunk_builder wrong_count, missing_zero, missing_motion, compressed_motion;
    wrong_count.open(0).u32(3).close();
    missing_zero.open(1).str("walk").u32(0).close();
    // Announces two motions but gives the keys of one. Those are complete, taken from walk in the
    // sample, so the load gets past them and stops at sub-chunk 2.
    missing_motion.open(0).u32(2).close().open(1).str("walk").u32(2);
    for (const ogf_track& t : set.motions[1].tracks)
        put_ogf4_track(missing_motion, t);
    missing_motion.close();
    {
        chunk_builder one;
        one.str("walk").u32(2);
        for (const ogf_track& t : set.motions[1].tracks)
            put_ogf4_track(one, t);
        compressed_motion.open(0).u32(1).close().compressed_chunk(1, one);
    }
    const key_case cases[] = {
        {"count differs from the parameters", wrong_count.bytes(), "assertion failed"},
        {"sub-chunk 0 missing", missing_zero.bytes(), "unexpected code path"},
        {"a motion's sub-chunk missing", missing_motion.bytes(), "unexpected code path"},
        {"a motion's sub-chunk compressed", compressed_motion.bytes(), "assertion failed"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        chunk_builder b;
        b.chunk(ogf4_chunk_smparams, params);
        b.chunk(ogf4_chunk_motions, c.keys);
        xr_ogf_v4 model;
        stderr_capture log;
        EXPECT_FALSE(omf_from(model, b.bytes()));
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }

    // Both chunks are required.
    for (uint32_t present : {ogf4_chunk_smparams, ogf4_chunk_motions}) {
        chunk_builder b;
        // The one chunk that is present is good, so the failure can come only from the absence of
        // the other.
        b.chunk(present, present == ogf4_chunk_smparams ? params : ogf4_motion_keys_payload(set));
        xr_ogf_v4 model;
        stderr_capture log;
        EXPECT_FALSE(omf_from(model, b.bytes()));
        EXPECT_NE(log.text().find("assertion failed"), std::string::npos) << log.text();
    }
}

TEST(ogf_motions, a_partition_naming_a_bone_past_the_list)
{
    // In a model with three bones, a partition entry for id 5 would leave places 3 and 4 empty.
    for (uint32_t id : {2u, 3u, 5u}) {
        SCOPED_TRACE(id);
        ogf_motion_set set = sample_motion_set();
        // Id 2 is the last bone there is and has to be called by its own name, head. Id 3 is the
        // place right behind the list, and id 5 would skip two places.
        set.partitions.push_back({"extra", {{id == 2 ? "head" : "extra", id}}});
        std::vector<uint8_t> file = sample_ogf4_skinned();
        // Rebuild the skinned sample with these parameters.
        chunk_builder b;
        // Walks the chunks of the file: 4 bytes of id, 4 of size, then the payload. The loop ends
        // when fewer than 8 bytes are left for a header.
        size_t p = 0;
        while (p + 8 <= file.size()) {
            uint32_t cid, size;
            std::memcpy(&cid, &file[p], 4);
            std::memcpy(&size, &file[p + 4], 4);
            // The top bit of the id is left out of the comparison, while a chunk that is copied
            // keeps its id whole, with that bit.
            if ((cid & 0x7fffffff) == ogf4_chunk_smparams)
                b.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(set));
            else
                b.chunk(cid, &file[p + 8], size);
            p += 8 + size;
        }
        std::vector<uint8_t> bytes = b.bytes();
        stderr_capture log;
        std::unique_ptr<xr_ogf> model = load_bytes(bytes);
        if (id == 2) {
            ASSERT_NE(model, nullptr) << log.text();
            // The sample's own partition and the added one. The bones stay three, because the new
            // entry names one that exists.
            EXPECT_EQ(model->partitions().size(), 2u);
            EXPECT_EQ(model->bones().size(), 3u);
        } else if (id == 3) {
            // Place 3 is new and filled: a fourth bone, which the key tracks do not cover.
            EXPECT_EQ(model, nullptr);
        } else {
            EXPECT_EQ(model, nullptr);
            EXPECT_NE(log.text().find("assertion failed"), std::string::npos);
        }
    }

    // A motion file with no bones: a partition naming id 5 leaves places 0 to 4 empty.
    ogf_motion_set set;
    set.partitions = {{"p", {{"b5", 5}}}};
    xr_ogf_v4 model;
    stderr_capture log;
    EXPECT_FALSE(omf_from(model, omf_file(set)));
    EXPECT_TRUE(model.bones().empty());
}

TEST(ogf_motions, motion_files_through_the_file_system)
{
    temp_dir dir;
    ASSERT_TRUE(dir.write("anims.omf", sample_omf()));
    xr_ogf_v4 model;
    EXPECT_TRUE(model.load_omf(dir.file("anims.omf").c_str()));
    EXPECT_EQ(model.motions().size(), 2u);
    xr_ogf_v4 missing;
    stderr_capture log;
    EXPECT_FALSE(missing.load_omf(dir.file("none.omf").c_str()));
    // A file that is not there gives a plain false without a message, unlike the broken files
    // above.
    EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace brakka
