// Bones, their chunk sets, bind transforms and partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "object_fixtures.h"
#include "stderr_capture.h"
#include "xr_bone.h"
#include "xr_object.h"
#include "xr_reader.h"
#include "xr_writer.h"

using namespace brakka;

namespace {

// Tests the bone format, the bind matrices and the bone partitions of an object. Format tests
// either fill a bone and write it to memory, or assemble chunks by hand. They read the bytes back
// through the guarded loader, where a format error shows up as a false result and a message on
// stderr. Comparing a second save with the first covers the whole written form without listing its
// fields. The transform tests need bones linked in both directions before the root is calculated.
// The partition tests work on bone names, alone or inside an object.
struct chunk_info {
    uint32_t id;
    uint32_t size;
};

// Steps from header to header and never looks inside a payload, so nested chunks would not be
// listed. Fewer than 8 bytes left at the end are ignored. It runs here on bytes that save or
// save_data produced.
std::vector<chunk_info> top_level_chunks(const std::vector<uint8_t>& bytes)
{
    std::vector<chunk_info> chunks;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        chunk_info c;
        // Headers need not be aligned, so the fields are copied out instead of read through a cast
        // pointer: behind the 2-byte version payload the next header starts at offset 10.
        std::memcpy(&c.id, &bytes[at], 4);
        std::memcpy(&c.size, &bytes[at + 4], 4);
        chunks.push_back(c);
        at += 8 + c.size;
    }
    return chunks;
}

// The full form, with the version, the names and the bind pose in front of the data chunks.
std::vector<uint8_t> saved(const xr_bone& b)
{
    xr_memory_writer w;
    b.save(w);
    return w.data();
}

// The data chunks alone. Version, parent name, vmap name and bind pose are not part of these
// bytes.
std::vector<uint8_t> saved_data(const xr_bone& b)
{
    xr_memory_writer w;
    b.save_data(w);
    return w.data();
}

// Gives false when b.load fails inside the guard; the lambda's true is reached only when the load
// returns normally. After a false result the tests do not look at the bone's fields.
bool load(xr_bone& b, const std::vector<uint8_t>& bytes)
{
    xr_reader r(bytes.data(), bytes.size());
    return xr_guarded_load([&] {
        b.load(r);
        return true;
    });
}

// Every field away from its default.
void fill(xr_bone& b)
{
    b.name() = "bip01_spine";
    b.parent_name() = "bip01_pelvis";
    b.vmap_name() = "bip01_spine_w";
    // The three components differ from each other, here and in the rotation, so a reader or writer
    // that mixes up the axes fails the comparison.
    b.bind_offset() = {0.25f, -1.5f, 3.f};
    b.bind_rotate() = {0.1f, -0.2f, 0.3f};
    b.bind_length() = 0.75f;
    b.gamemtl() = "materials\\human";
    // The block takes 4 bytes for the word, 36 for the rotation, 12 each for translation and half
    // size and 48 for the rest: 112 together, the size the chunk test expects.
    xr_bone_shape& s = b.shape();
    s.word = 0x00030002;
    // Runs from 0 to 4 in steps of 0.5. This is no valid rotation, but storage tests need only
    // nine distinct numbers.
    for (int i = 0; i != 9; ++i)
        s.box_rotate[i] = float(i) * 0.5f;
    s.box_translate = {1, 2, 3};
    s.box_halfsize = {4, 5, 6};
    // The cast keeps the low 8 bits: i = 47 gives 330, stored as 74. As 7 is odd, the 48 bytes are
    // still all different, so a shifted or shortened copy is noticed.
    for (int i = 0; i != 48; ++i)
        s.rest[i] = uint8_t(i * 7 + 1);
    b.ik_flags() = 5;
    xr_joint_ik_data& ik = b.ik_data();
    ik.type = 2;
    // Each axis gets its own range, spring and damping. For i = 2 that is -2 to 2.5, spring 5 and
    // damping 1.
    for (int i = 0; i != 3; ++i)
        ik.limits[i] = {{-float(i), float(i) + 0.5f}, 2.f + float(i), 3.f - float(i)};
    ik.spring_factor = 0.25f;
    ik.damping_factor = 0.125f;
    b.break_force() = 100.f;
    b.break_torque() = 200.f;
    b.friction() = 0.5f;
    b.mass() = 42.f;
    b.center_of_mass() = {0.5f, 0.25f, -0.125f};
}

// Compares the stored fields only, not the parent and child links or the calculated matrices.
// Floats must match exactly, since a save and load may not change a bit of them. EXPECT instead of
// ASSERT lets one run report every field that differs.
void expect_same(const xr_bone& a, const xr_bone& b)
{
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.parent_name(), b.parent_name());
    EXPECT_EQ(a.vmap_name(), b.vmap_name());
    EXPECT_EQ(a.bind_offset(), b.bind_offset());
    EXPECT_EQ(a.bind_rotate(), b.bind_rotate());
    EXPECT_EQ(a.bind_length(), b.bind_length());
    EXPECT_EQ(a.gamemtl(), b.gamemtl());
    EXPECT_EQ(a.shape(), b.shape());
    EXPECT_EQ(a.ik_flags(), b.ik_flags());
    EXPECT_EQ(a.ik_data(), b.ik_data());
    EXPECT_EQ(a.break_force(), b.break_force());
    EXPECT_EQ(a.break_torque(), b.break_torque());
    EXPECT_EQ(a.friction(), b.friction());
    EXPECT_EQ(a.mass(), b.mass());
    EXPECT_EQ(a.center_of_mass(), b.center_of_mass());
}

// The default shape block and joint data as the file stores them.
void put_shape(chunk_builder& b)
{
    b.open(bone_chunk_shape).u32(0);
    b.f32(1).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).f32(1);
    // The word and the nine rotation floats above make 40 bytes; 72 zero bytes bring the chunk to
    // the 112 that the loader insists on.
    b.fill(112 - 40, 0).close();
}

// The numbers 2, 3, 4 and 5 tell spring from damping and the per-axis values from the joint's own,
// so a test can see which position a field was read from. The payload is 4 + 3 * 16 + 8 = 60
// bytes.
void put_joint(chunk_builder& b)
{
    b.open(bone_chunk_ik_joint).u32(1);
    for (int i = 0; i != 3; ++i)
        b.f32(-1).f32(1).f32(2).f32(3);
    b.f32(4).f32(5).close();
}

// A bone of the given version: header chunks and the required data chunks, in the order
// 1, 2, 3, 2, 4, 5, 6; leave out one chunk id with skip, or put the data name before chunk 3.
std::vector<uint8_t> minimal_bone(uint16_t version = 2, uint32_t skip = 0, bool name_before_pose = false)
{
    chunk_builder b;
    // The default skip of 0 matches none of the chunk ids, so nothing is left out.
    if (skip != bone_chunk_version)
        b.open(bone_chunk_version).u16(version).close();
    // This chunk id occurs twice in a bone. Skipping it drops this header chunk with its three
    // names and also the name-only chunk further down; otherwise a bone without names could not be
    // built.
    if (skip != bone_chunk_def)
        b.open(bone_chunk_def).str("head").str("neck").str("head_w").close();
    if (name_before_pose)
        b.open(bone_chunk_def).str("head").close();
    if (skip != bone_chunk_bind_pose)
        b.open(bone_chunk_bind_pose).vec3(1, 2, 3).vec3(0.5f, 0.25f, 0.125f).f32(0.4f).close();
    // With name_before_pose the name chunk is already written, so it must not follow again here.
    // That leaves no chunk 2 behind the bind pose, which is the case the header name test needs.
    if (!name_before_pose && skip != bone_chunk_def)
        b.open(bone_chunk_def).str("head").close();
    if (skip != bone_chunk_material)
        b.open(bone_chunk_material).str("default_object").close();
    if (skip != bone_chunk_shape)
        put_shape(b);
    if (skip != bone_chunk_ik_joint)
        put_joint(b);
    return b.bytes();
}

// The bones get a name and nothing else, which is enough for partitioning. The object owns them,
// and their order is the order of the list.
void add_bones(xr_object& o, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        auto b = std::make_unique<xr_bone>();
        b->name() = name;
        o.bones().push_back(std::move(b));
    }
}

}  // namespace

// These values matter for loading as well: a file without the optional chunks leaves them in
// place.
TEST(bone, defaults)
{
    xr_bone b;
    EXPECT_EQ(b.bind_length(), 0.5f);
    EXPECT_EQ(b.gamemtl(), "default_object");
    EXPECT_EQ(b.shape().word, 0u);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(std::equal(identity, identity + 9, b.shape().box_rotate));
    EXPECT_EQ(b.ik_flags(), 0u);
    EXPECT_EQ(b.ik_data().limits[2].spring_factor, 1.f);
    EXPECT_EQ(b.ik_data().damping_factor, 1.f);
    EXPECT_EQ(b.friction(), 1.f);
    EXPECT_EQ(b.mass(), 10.f);
    EXPECT_TRUE(b.is_root());
}

TEST(bone, save_writes_the_chunk_sequence)
{
    xr_bone b;
    fill(b);
    std::vector<chunk_info> chunks = top_level_chunks(saved(b));
    std::vector<uint32_t> ids;
    // A map keeps one size per id. Chunk 2 occurs twice, so its entry holds the later size only,
    // and that chunk is checked by its position in the list instead.
    std::map<uint32_t, uint32_t> sizes;
    for (const chunk_info& c : chunks) {
        ids.push_back(c.id);
        sizes[c.id] = c.size;
    }
    // Chunk 2 appears before and after the bind pose in chunk 3, and 8 comes before 6. The order
    // is part of the format, so the ids are compared as a list and not as a set.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 2, 4, 5, 8, 6, 9, 16, 7}));
    EXPECT_EQ(sizes[1], 2u);
    // Two vectors of 12 bytes and the 4-byte length.
    EXPECT_EQ(sizes[3], 28u);
    EXPECT_EQ(sizes[5], 112u);
    EXPECT_EQ(sizes[8], 4u);
    EXPECT_EQ(sizes[6], 60u);
    EXPECT_EQ(sizes[9], 8u);
    EXPECT_EQ(sizes[16], 4u);
    EXPECT_EQ(sizes[7], 16u);
    // The second chunk 2 holds the name alone.
    EXPECT_EQ(chunks[3].size, b.name().size() + 1);
    // The data chunk set alone starts at the second chunk 2.
    EXPECT_EQ(top_level_chunks(saved_data(b)).size(), 8u);
}

TEST(bone, round_trip)
{
    xr_bone b;
    fill(b);
    std::vector<uint8_t> first = saved(b);
    xr_bone back;
    ASSERT_TRUE(load(back, first));
    expect_same(b, back);
    // Byte equality also catches a stored value that expect_same does not compare.
    EXPECT_EQ(saved(back), first);

    // The bone list form: the data chunk set alone.
    std::vector<uint8_t> data = saved_data(b);
    xr_reader r(data.data(), data.size());
    xr_bone from_data;
    ASSERT_TRUE(xr_guarded_load([&] {
        from_data.load_data(r);
        return true;
    }));
    EXPECT_EQ(from_data.name(), b.name());
    // The parent name is stored in the header chunk only, so a bone read from the data chunks
    // keeps the empty default. Whoever loads this form has to get the hierarchy from elsewhere.
    EXPECT_EQ(from_data.parent_name(), "");
    EXPECT_EQ(from_data.shape(), b.shape());
    EXPECT_EQ(saved_data(from_data), data);
}

TEST(bone, without_a_name_chunk_behind_the_bind_pose_the_header_name_stands)
{
    // Editors in wide use write chunk 2 once, before chunk 3: 1, 2, 3, 4, 5, 6.
    chunk_builder b;
    b.open(bone_chunk_version).u16(2).close();
    b.open(bone_chunk_def).str("bip01_spine").str("bip01_pelvis").str("spine_w").close();
    b.open(bone_chunk_bind_pose).vec3(1, 2, 3).vec3(0, 0, 0).f32(0.5f).close();
    b.open(bone_chunk_material).str("default_object").close();
    put_shape(b);
    put_joint(b);
    xr_bone bone;
    ASSERT_TRUE(load(bone, b.bytes()));
    EXPECT_EQ(bone.name(), "bip01_spine");
    EXPECT_EQ(bone.parent_name(), "bip01_pelvis");
    EXPECT_EQ(bone.vmap_name(), "spine_w");

    // Two name chunks before chunk 3: the first one's name stands.
    xr_bone twice;
    // The order here is 1, 2, 2, 3, 4, 5, 6. The parent "neck" can only come from the first chunk
    // 2, because the second holds a single string.
    ASSERT_TRUE(load(twice, minimal_bone(2, 0, true)));
    EXPECT_EQ(twice.name(), "head");
    EXPECT_EQ(twice.parent_name(), "neck");

    // Written back in the full form, it reads back the same.
    xr_bone back;
    // Saving adds the name chunk behind the bind pose that the source bytes lacked. The comparison
    // is therefore between two saves, not with the bytes first loaded.
    ASSERT_TRUE(load(back, saved(bone)));
    expect_same(bone, back);
    EXPECT_EQ(saved(back), saved(bone));
}

TEST(bone, the_data_set_alone_needs_its_name_chunk)
{
    // The bone list form has no header: without chunk 2 the bone has no name.
    chunk_builder b;
    b.open(bone_chunk_material).str("default_object").close();
    put_shape(b);
    put_joint(b);
    const std::vector<uint8_t>& data = b.bytes();
    xr_reader r(data.data(), data.size());
    xr_bone bone;
    stderr_capture capture;
    // load_data is called directly, as the load helper would ask for the header chunks first and
    // fail for another reason.
    EXPECT_FALSE(xr_guarded_load([&] {
        bone.load_data(r);
        return true;
    }));
    // Two messages are expected: the failed check with its source file, and the cause with offset
    // and chunk id. The searched text stops at the colon behind the file name, so lines may move
    // in that source without breaking the test.
    EXPECT_NE(capture.text().find("[bug] unexpected code path at source/brakka/object/xr_bone.cpp:"), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("bad file: at offset 0: chunk 0x0002 is missing"), std::string::npos)
        << capture.text();
}

TEST(bone, missing_optional_chunks_keep_their_defaults)
{
    xr_bone b;
    // The bytes hold chunks 1 to 6 only. Flags, breaking limits, friction and mass are absent, and
    // the checks from ik_flags down expect what a new bone has.
    ASSERT_TRUE(load(b, minimal_bone()));
    EXPECT_EQ(b.name(), "head");
    EXPECT_EQ(b.parent_name(), "neck");
    EXPECT_EQ(b.vmap_name(), "head_w");
    EXPECT_EQ(b.bind_offset(), (xr_vector3{1, 2, 3}));
    EXPECT_EQ(b.bind_rotate(), (xr_vector3{0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(b.bind_length(), 0.4f);
    EXPECT_EQ(b.ik_data().type, 1u);
    // The fourth float of an axis record, 3, while the joint's own damping is the last float of
    // the chunk, 5.
    EXPECT_EQ(b.ik_data().limits[1].damping_factor, 3.f);
    EXPECT_EQ(b.ik_data().damping_factor, 5.f);
    EXPECT_EQ(b.ik_flags(), 0u);
    EXPECT_EQ(b.break_force(), 0.f);
    EXPECT_EQ(b.break_torque(), 0.f);
    EXPECT_EQ(b.friction(), 1.f);
    EXPECT_EQ(b.mass(), 10.f);
    EXPECT_EQ(b.center_of_mass(), (xr_vector3{0, 0, 0}));
}

TEST(bone, version_1_swaps_the_offset)
{
    xr_bone b;
    ASSERT_TRUE(load(b, minimal_bone(1)));
    // The file holds 1, 2, 3. In version 1 the first two components are exchanged on loading; the
    // third stays.
    EXPECT_EQ(b.bind_offset(), (xr_vector3{2, 1, 3}));
    std::vector<uint8_t> out = saved(b);
    xr_reader r(out.data(), out.size());
    u16 version = 0;
    ASSERT_EQ(r.read_chunk_value(bone_chunk_version, version), 2u);
    // Saving writes version 2 together with the already exchanged offset. Were the version kept at
    // 1, the next load would exchange the components again and give 1, 2, 3.
    EXPECT_EQ(version, 2);
    // find_chunk returns the payload size and leaves the reader at the start of the payload, so
    // the next three floats are the offset.
    ASSERT_EQ(r.find_chunk(bone_chunk_bind_pose), 28u);
    EXPECT_EQ(r.r_float(), 2.f);
    EXPECT_EQ(r.r_float(), 1.f);
    EXPECT_EQ(r.r_float(), 3.f);
}

// Two kinds of failure are told apart by their message: a missing required chunk reports an
// unexpected code path, while a wrong version or chunk size fails an assertion. Versions 0 and 3
// lie just outside the accepted 1 and 2.
TEST(bone, format_errors_fail_the_load)
{
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<row> rows = {
        {"no version", minimal_bone(2, bone_chunk_version), "unexpected code path"},
        {"version 3", minimal_bone(3), "assertion failed"},
        {"version 0", minimal_bone(0), "assertion failed"},
        {"no names", minimal_bone(2, bone_chunk_def), "unexpected code path"},
        {"no bind pose", minimal_bone(2, bone_chunk_bind_pose), "unexpected code path"},
        {"no material", minimal_bone(2, bone_chunk_material), "unexpected code path"},
        {"no shape", minimal_bone(2, bone_chunk_shape), "unexpected code path"},
        {"no joint", minimal_bone(2, bone_chunk_ik_joint), "unexpected code path"},
    };
    // A compressed chunk where plain data is read, a short shape block, a short bind pose.
    {
        chunk_builder b;
        b.raw(minimal_bone());
        // The top bit of the id marks a compressed chunk. The bone before it is complete and the
        // payload has the right 16 bytes, so the flag alone makes the load fail. It also shows
        // that an optional chunk is still checked when it is present.
        b.open(bone_chunk_mass | 0x80000000u).f32(1).vec3(0, 0, 0).close();
        rows.push_back({"compressed mass", b.bytes(), "assertion failed"});
    }
    {
        chunk_builder b;
        b.open(bone_chunk_version).u16(2).close();
        b.open(bone_chunk_def).str("a").str("").str("").close();
        b.open(bone_chunk_bind_pose).vec3(0, 0, 0).vec3(0, 0, 0).f32(0.5f).close();
        b.open(bone_chunk_def).str("a").close();
        b.open(bone_chunk_material).str("m").close();
        // 12 bytes short of the full block. The joint chunk follows, so a reader that ignored the
        // chunk's end would find bytes to read on.
        b.open(bone_chunk_shape).fill(100, 0).close();
        put_joint(b);
        rows.push_back({"short shape", b.bytes(), "assertion failed"});
    }
    {
        chunk_builder b;
        b.open(bone_chunk_version).u16(2).close();
        b.open(bone_chunk_def).str("a").str("").str("").close();
        // 24 bytes: the length is missing, and the next chunk must not supply it.
        b.open(bone_chunk_bind_pose).vec3(0, 0, 0).vec3(0, 0, 0).close();
        b.open(bone_chunk_def).str("a").close();
        b.open(bone_chunk_material).str("m").close();
        put_shape(b);
        put_joint(b);
        rows.push_back({"short bind pose", b.bytes(), "assertion failed"});
    }
    for (const row& r : rows) {
        xr_bone b;
        // A new capture for each row, so that a message from an earlier row cannot satisfy the
        // search below.
        stderr_capture capture;
        EXPECT_FALSE(load(b, r.bytes)) << r.what;
        EXPECT_NE(capture.text().find(std::string("[bug] ") + r.message), std::string::npos)
            << r.what << ": " << capture.text();
    }
}

TEST(bone, every_cut_and_garbled_byte_fails_cleanly_or_loads)
{
    xr_bone b;
    fill(b);
    const std::vector<uint8_t> file = saved(b);
    // The required chunks end with chunk 6; a cut before its end loses one of them.
    size_t required_end = 0;
    // Adds up headers and payloads through chunk 6. For this bone that is 10 + 47 + 36 + 20 + 24 +
    // 120 + 12 + 68 = 337 bytes of 389.
    for (const chunk_info& c : top_level_chunks(file)) {
        required_end += 8 + c.size;
        if (c.id == bone_chunk_ik_joint)
            break;
    }
    stderr_capture capture;
    for (size_t n = 0; n != file.size(); ++n) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(n));
        xr_bone back;
        // Both directions are checked: with 336 bytes the load must fail, with 337 or more it must
        // succeed. A cut inside one of the optional chunks behind chunk 6 therefore still loads.
        ASSERT_EQ(load(back, cut), n >= required_end) << n;
    }
    for (size_t i = 0; i != file.size(); ++i) {
        // All bits clear, all bits set, and the top bit flipped. In the last byte of a chunk id
        // the flip sets the compression flag; in the last byte of a size it makes the size huge.
        for (uint8_t value : {uint8_t(0), uint8_t(0xff), uint8_t(file[i] ^ 0x80)}) {
            std::vector<uint8_t> bad = file;
            bad[i] = value;
            xr_bone back;
            if (load(back, bad)) {
                // A changed byte may give a different but valid bone, so nothing is compared with
                // the original. What was accepted must survive another save and load unchanged.
                // Bytes are compared because a changed float can become a NaN, which is unequal to
                // itself: -1.5 is 0xbfc00000, and with 0xff as its top byte it is one.
                std::vector<uint8_t> once = saved(back);
                xr_bone again;
                ASSERT_TRUE(load(again, once)) << i;
                ASSERT_EQ(saved(again), once) << i;
            }
        }
    }
}

TEST(bone, bind_transform_of_a_translated_root)
{
    xr_bone b;
    b.bind_offset() = {1, 2, 3};
    xr_matrix identity;
    identity.identity();
    b.calculate_bind_transforms(identity);
    xr_matrix expected = identity;
    // Translation sits in the fourth row of the matrix. Without rotation the inverse is the same
    // matrix with the translation negated, so both can be compared exactly.
    expected._41 = 1;
    expected._42 = 2;
    expected._43 = 3;
    EXPECT_EQ(b.bind_xform(), expected);
    expected._41 = -1;
    expected._42 = -2;
    expected._43 = -3;
    EXPECT_EQ(b.inv_bind_xform(), expected);
}

TEST(bone, bind_transform_negates_the_rotation)
{
    xr_bone b;
    // A quarter turn about y is applied as a heading of minus a quarter turn. The sign shows in
    // _13 = -1 and _31 = 1, which would be exchanged without the negation.
    b.bind_rotate() = {0, float(M_PI / 2), 0};
    xr_matrix identity;
    identity.identity();
    b.calculate_bind_transforms(identity);
    const xr_matrix& m = b.bind_xform();
    // The float nearest to a quarter turn is not exact, so its cosine is tiny instead of 0. The
    // fourth column is not touched by the rotation and is compared exactly.
    const float eps = 1e-6f;
    EXPECT_NEAR(m._11, 0, eps);
    EXPECT_NEAR(m._12, 0, eps);
    EXPECT_NEAR(m._13, -1, eps);
    EXPECT_EQ(m._14, 0);
    EXPECT_NEAR(m._31, 1, eps);
    EXPECT_NEAR(m._32, 0, eps);
    EXPECT_NEAR(m._33, 0, eps);
    EXPECT_EQ(m._34, 0);
    EXPECT_EQ(m._44, 1);
}

TEST(bone, bind_transforms_compose_down_the_tree)
{
    xr_bone root, child, grandchild;
    root.bind_rotate() = {0.3f, -0.7f, 1.1f};
    root.bind_offset() = {1, 2, 3};
    child.bind_rotate() = {-0.2f, 0.4f, 0.6f};
    child.bind_offset() = {0, 0, 2};
    grandchild.bind_offset() = {0.5f, 0, 0};
    // add_child and set_parent each record one direction of the link, so the tests call both. The
    // pointers do not own the bones.
    root.add_child(&child);
    child.set_parent(&root);
    child.add_child(&grandchild);
    grandchild.set_parent(&child);
    xr_matrix identity;
    identity.identity();
    // Only the root is calculated by the test; the call carries on to the child and the
    // grandchild, each starting from its parent's finished matrix.
    root.calculate_bind_transforms(identity);

    auto local = [](const xr_bone& b) {
        xr_matrix l;
        // The arguments come in the order y, x, z, each negated, to match heading, pitch and bank.
        l.set_heading_pitch_bank(-b.bind_rotate().y, -b.bind_rotate().x, -b.bind_rotate().z);
        l._41 = b.bind_offset().x;
        l._42 = b.bind_offset().y;
        l._43 = b.bind_offset().z;
        return l;
    };
    xr_matrix expected;
    // The local matrix is on the left and the parent's on the right. With the translation in the
    // fourth row, a point goes through the bone's own transform first; exchanging the two gives
    // another result as soon as the parent is rotated.
    expected.multiply(local(child), root.bind_xform());
    EXPECT_EQ(child.bind_xform(), expected);
    expected.multiply(local(grandchild), child.bind_xform());
    EXPECT_EQ(grandchild.bind_xform(), expected);
    // Each inverse undoes its transform.
    xr_matrix product;
    product.multiply(grandchild.bind_xform(), grandchild.inv_bind_xform());
    EXPECT_NEAR(product._11, 1, 1e-5f);
    EXPECT_NEAR(product._22, 1, 1e-5f);
    EXPECT_NEAR(product._41, 0, 1e-5f);
    EXPECT_NEAR(product._43, 0, 1e-5f);
}

TEST(bone_death, a_singular_bind_transform_is_a_program_error)
{
    xr_bone b;
    // The upper 3 by 3 part is all zero, so the product with any local transform has determinant 0
    // and no inverse can be calculated.
    xr_matrix flat{};
    flat._44 = 1;
    // No guard surrounds the call, so the failed assertion ends the process; gtest runs the
    // statement in a child process for that reason. The pattern is a regular expression, hence the
    // escaped brackets.
    EXPECT_DEATH(b.calculate_bind_transforms(flat), "\\[bug\\] assertion failed");
}

TEST(bone, a_long_chain_does_not_exhaust_the_stack)
{
    const size_t n = 200000;
    // The vector owns the bones and the links are plain pointers. They stay valid while the vector
    // grows, because only the unique_ptrs move, not the bones.
    std::vector<std::unique_ptr<xr_bone>> bones;
    for (size_t i = 0; i != n; ++i) {
        bones.push_back(std::make_unique<xr_bone>());
        bones.back()->bind_offset() = {0, 0, 1};
        if (i) {
            bones[i - 1]->add_child(bones[i].get());
            bones[i]->set_parent(bones[i - 1].get());
        }
    }
    xr_matrix identity;
    identity.identity();
    // One stack frame per level would mean 200000 nested calls, so the walk down the tree must not
    // recurse.
    bones[0]->calculate_bind_transforms(identity);
    // Every bone adds 1 along z. All whole numbers up to 200000 are exact in single precision, so
    // the sum has no rounding error.
    EXPECT_EQ(bones.back()->bind_xform()._43, float(n));
}

TEST(partition, constructors)
{
    xr_partition p;
    EXPECT_EQ(p.id(), 0);
    EXPECT_EQ(p.name(), "default");
    EXPECT_TRUE(p.bones().empty());
    xr_partition q(2, "head");
    EXPECT_EQ(q.id(), 2);
    EXPECT_EQ(q.name(), "head");
    xr_bone_vec bones;
    for (const char* name : {"a", "b", "c"}) {
        bones.push_back(std::make_unique<xr_bone>());
        bones.back()->name() = name;
    }
    // Built from bones, a partition takes over their names in list order. It holds strings, not
    // pointers to the bones.
    xr_partition all(bones);
    EXPECT_EQ(all.name(), "default");
    EXPECT_EQ(all.bones(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(partition, records)
{
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{}, std::vector<std::string>{"bip01", "", "bip01_head"}}) {
        chunk_builder b;
        // A record is the name, a 32-bit count and that many strings. The empty list and the empty
        // string in the second case are both valid and must be kept.
        b.str("torso").u32(uint32_t(names.size()));
        for (const std::string& n : names)
            b.str(n);
        xr_reader r(b.bytes().data(), b.bytes().size());
        xr_partition p;
        ASSERT_TRUE(xr_guarded_load([&] {
            p.load(r);
            return true;
        }));
        // The record has to be consumed to its last byte, since whatever follows it is read from
        // that position.
        EXPECT_TRUE(r.eof());
        EXPECT_EQ(p.name(), "torso");
        EXPECT_EQ(p.bones(), names);
        xr_memory_writer w;
        p.save(w);
        EXPECT_EQ(w.data(), b.bytes());
    }
}

TEST(partition, old_record_turns_indices_into_names)
{
    xr_bone_vec bones;
    for (const char* name : {"root", "spine", "head"}) {
        bones.push_back(std::make_unique<xr_bone>());
        bones.back()->name() = name;
    }
    chunk_builder b;
    // Two indices, 2 and 1. They are looked up in the bone list, which must be filled before, and
    // the names keep the record's order: head before spine.
    b.str("upper").u32(2).u32(2).u32(1);
    xr_reader r(b.bytes().data(), b.bytes().size());
    xr_partition p;
    ASSERT_TRUE(xr_guarded_load([&] {
        p.load_old(r, bones);
        return true;
    }));
    EXPECT_EQ(p.name(), "upper");
    EXPECT_EQ(p.bones(), (std::vector<std::string>{"head", "spine"}));

    stderr_capture capture;
    chunk_builder bad;
    // Index 3 is the first one out of range for three bones.
    bad.str("upper").u32(1).u32(3);
    xr_reader rb(bad.bytes().data(), bad.bytes().size());
    EXPECT_FALSE(xr_guarded_load([&] {
        p.load_old(rb, bones);
        return true;
    }));
    chunk_builder many;
    // The count promises 1000 indices, but only one follows. The load must end at the end of the
    // data.
    many.str("upper").u32(1000).u32(0);
    xr_reader rm(many.bytes().data(), many.bytes().size());
    EXPECT_FALSE(xr_guarded_load([&] {
        p.load_old(rm, bones);
        return true;
    }));
    chunk_builder names;
    // The same for the current form, with the largest possible count and a single name behind it.
    names.str("upper").u32(0xffffffffu).str("a");
    xr_reader rn(names.bytes().data(), names.bytes().size());
    EXPECT_FALSE(xr_guarded_load([&] {
        p.load(rn);
        return true;
    }));
}

TEST(partition, standard_partitions)
{
    const std::vector<std::string> all = standard_character_bone_names();
    // Drops the first two of the 47 names. Both the full set and this set of 45 are accepted as a
    // standard skeleton.
    const std::vector<std::string> without_top(all.begin() + 2, all.end());
    // Only one of the two top bones is present. That is neither accepted set, so the partitions
    // must stay as they are.
    std::vector<std::string> with_bip01 = without_top;
    with_bip01.push_back("bip01");
    std::vector<std::string> without_jaw = all;
    without_jaw.erase(std::find(without_jaw.begin(), without_jaw.end(), "jaw_1"));
    // Extra bones and a different order do not matter.
    std::vector<std::string> shuffled = all;
    std::reverse(shuffled.begin(), shuffled.end());
    // The full set already holds bip01, so the line after this one makes it a duplicate. The
    // result must still list each standard name once.
    shuffled.push_back("weapon");
    shuffled.push_back("bip01");

    struct row {
        const char* what;
        std::vector<std::string> bones;
        // 13 legs bones with the two top bones, 11 without them. Torso and head stay at 30 and 4:
        // 13 + 30 + 4 = 47 and 11 + 30 + 4 = 45.
        size_t legs;  // 0: partitions unchanged
    };
    const row rows[] = {
        {"all 47", all, 13},
        {"45 without the top bones", without_top, 11},
        {"45 with bip01 only", with_bip01, 0},
        {"without jaw_1", without_jaw, 0},
        {"shuffled with extras", shuffled, 13},
    };
    for (const row& r : rows) {
        xr_object o;
        add_bones(o, r.bones);
        // One partition with all bones is the starting state, which makes it visible whether the
        // call below replaced it or left it alone.
        o.partitions().push_back(std::make_unique<xr_partition>(o.bones()));
        o.make_standard_partitions();
        if (r.legs == 0) {
            ASSERT_EQ(o.partitions().size(), 1u) << r.what;
            EXPECT_EQ(o.partitions()[0]->name(), "default");
            EXPECT_EQ(o.partitions()[0]->bones().size(), r.bones.size());
            continue;
        }
        ASSERT_EQ(o.partitions().size(), 3u) << r.what;
        const xr_partition& legs = *o.partitions()[0];
        const xr_partition& torso = *o.partitions()[1];
        const xr_partition& head = *o.partitions()[2];
        EXPECT_EQ(legs.id(), 0);
        EXPECT_EQ(legs.name(), "legs");
        EXPECT_EQ(torso.id(), 1);
        EXPECT_EQ(torso.name(), "torso");
        EXPECT_EQ(head.id(), 2);
        EXPECT_EQ(head.name(), "head");
        ASSERT_EQ(legs.bones().size(), r.legs) << r.what;
        EXPECT_EQ(torso.bones().size(), 30u);
        EXPECT_EQ(head.bones(), (std::vector<std::string>{"eye_left", "eye_right", "eyelid_1", "jaw_1"}));
        // Checked for the shuffled row too: the order inside a partition does not follow the order
        // of the object's bones.
        if (r.legs == 13) {
            EXPECT_EQ(legs.bones()[0], "bip01");
            EXPECT_EQ(legs.bones()[1], "root_stalker");
        }
        // Index 2 behind the two top bones, or index 0 without them.
        EXPECT_EQ(legs.bones()[r.legs - 11], "bip01_l_calf");
        EXPECT_EQ(legs.bones().back(), "bip01_tail");
        // Together they hold the standard names exactly once each.
        std::vector<std::string> covered;
        for (const auto& p : o.partitions())
            covered.insert(covered.end(), p->bones().begin(), p->bones().end());
        std::sort(covered.begin(), covered.end());
        // Both lists are sorted, as the partitions group the names differently from the full list.
        // A missing, repeated or foreign name such as "weapon" makes them differ.
        std::vector<std::string> expected = r.legs == 13 ? all : without_top;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(covered, expected) << r.what;
    }
}
