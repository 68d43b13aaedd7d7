/*
 * Checks how an xr_object is read from and written to nested chunks, how it clears itself when a
 * load fails, and how it links bones, makes surfaces and names surfaces and meshes. The load tests
 * start from minimal_payload or make_rich_object, take bytes apart with split or object_payload,
 * change some chunks, rebuild the file with join or object_file and load it through load_bytes.
 * Results are compared by dump_object for values and by saved for bytes, with the bytes of an
 * unchanged object as the canonical form. Failed loads are judged with fill_before_load and
 * expect_cleared, which must agree on the values they use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "chunk_builder.h"
#include "object_fixtures.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_file_system.h"
#include "xr_object.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {
namespace {

// One chunk with its own copy of the payload, so tests can edit it without touching the bytes it
// came from. A payload may itself be a row of chunks, which another split opens.
struct chunk {
    uint32_t id;
    std::vector<uint8_t> payload;
};
using chunk_list = std::vector<chunk>;

// Reads four bytes in the machine's own byte order. The copy is needed because a chunk header can
// start at an address that is not a multiple of 4, as after a payload of odd length. The caller
// must make sure that four bytes are there.
uint32_t load_u32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The chunks of one level, as stored (id words with their flag bit).
chunk_list split(const std::vector<uint8_t>& bytes)
{
    chunk_list out;
    size_t p = 0;
    // A header is 8 bytes, id then size. Fewer bytes than that end the loop and are caught by the
    // check after it. With 12 bytes holding a 4-byte payload, p goes 0, 8, 12.
    while (p + 8 <= bytes.size()) {
        uint32_t id = load_u32(&bytes[p]), size = load_u32(&bytes[p + 4]);
        p += 8;
        // p already stands behind the header, and the loop condition held for p + 8, so the
        // subtraction cannot wrap below zero.
        EXPECT_LE(size, bytes.size() - p);
        out.push_back({id, std::vector<uint8_t>(bytes.begin() + ptrdiff_t(p), bytes.begin() + ptrdiff_t(p + size))});
        p += size;
    }
    // Bytes left over count as a test failure, so split suits well-formed levels and not the
    // padded files made further down.
    EXPECT_EQ(p, bytes.size());
    return out;
}

// The reverse of split: ids are passed on unchanged, flag bit included, in list order.
std::vector<uint8_t> join(const chunk_list& chunks)
{
    chunk_builder b;
    for (const chunk& c : chunks)
        b.chunk(c.id, c.payload);
    return b.bytes();
}

std::vector<uint32_t> ids(const chunk_list& chunks)
{
    std::vector<uint32_t> out;
    for (const chunk& c : chunks)
        out.push_back(c.id);
    return out;
}

// Gives the first chunk with this id, or null when there is none. The pointer leads into the
// caller's list and goes bad when that list is destroyed or its elements move.
const chunk* find(const chunk_list& chunks, uint32_t id)
{
    for (const chunk& c : chunks) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

// Drops every chunk with this id and keeps the order of the rest. An id that is absent changes
// nothing.
void remove(chunk_list& chunks, uint32_t id)
{
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(), [id](const chunk& c) { return c.id == id; }),
                 chunks.end());
}

// Changes the first chunk with this id where it stands, so its position in the file stays the
// same. Without such a chunk, a new one goes to the end.
void replace(chunk_list& chunks, uint32_t id, const std::vector<uint8_t>& payload)
{
    for (chunk& c : chunks) {
        if (c.id == id) {
            c.payload = payload;
            return;
        }
    }
    chunks.push_back({id, payload});
}

// The payload chunks of a whole .object file.
chunk_list object_payload(const std::vector<uint8_t>& file)
{
    chunk_list top = split(file);
    EXPECT_EQ(top.size(), 1u);
    // at() throws on an empty list, so a file without chunks ends the test here instead of reading
    // beyond the vector. The EXPECT checks only record a failure and go on.
    EXPECT_EQ(top.at(0).id, object_chunk_main);
    return split(top.at(0).payload);
}

// The reverse of object_payload: joins the chunks and wraps them in one main chunk.
std::vector<uint8_t> object_file(const chunk_list& payload)
{
    return chunk_builder().chunk(object_chunk_main, join(payload)).bytes();
}

// Chunks 0x0900 (16), 0x0903 and an empty 0x0907.
chunk_list minimal_payload(uint32_t flags = 0)
{
    // The flags chunk stands at index 1, which the "compressed flags" row below relies on. The
    // last chunk holds a surface count of 0.
    return {{object_chunk_version, chunk_builder().u16(16).bytes()},
            {object_chunk_flags, chunk_builder().u32(flags).bytes()},
            {object_chunk_surfaces_2, chunk_builder().u32(0).bytes()}};
}

// Loads a whole file from a buffer of its exact size.
bool load_bytes(xr_object& object, const std::vector<uint8_t>& file)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size() + 1]);
    // An empty vector may give a null data pointer, and memcpy must not get one even for a length
    // of 0.
    if (!file.empty())
        std::memcpy(copy.get(), file.data(), file.size());
    // The buffer is freed when this function returns, so the object must not keep pointers into
    // it: the callers read and save the object after that.
    xr_reader r(copy.get(), file.size());
    return object.load_object_file(r);
}

std::vector<uint8_t> saved(const xr_object& object)
{
    return object_file_bytes(object);
}

// Something in the fields that a failed load clears, and in those it keeps.
void fill_before_load(xr_object& object)
{
    object.flags() = 3;
    object.user_data() = "kept";
    object.extra_text() = "kept too";
    object.motion_refs() = "refs";
    object.placement()[2] = 4;
    object.revision().owner_name = "someone";
    // Meshes and motions are not filled here. expect_cleared checks them as well, and the test of
    // clear() further down gives it one of each.
    object.surfaces().push_back(std::make_unique<xr_surface>());
    object.bones().push_back(std::make_unique<xr_bone>());
    object.partitions().push_back(std::make_unique<xr_partition>());
}

// Goes with fill_before_load: flags, revision and lists must be back at the values of a new
// object, while the texts and the placement must still hold what was put in. Changing a kept value
// there means changing it here and in the test of clear().
void expect_cleared(const xr_object& object)
{
    EXPECT_EQ(object.flags(), 0u);
    EXPECT_EQ(object.revision(), xr_object_revision());
    EXPECT_TRUE(object.surfaces().empty());
    EXPECT_TRUE(object.meshes().empty());
    EXPECT_TRUE(object.bones().empty());
    EXPECT_TRUE(object.motions().empty());
    EXPECT_TRUE(object.partitions().empty());
    EXPECT_EQ(object.user_data(), "kept");
    EXPECT_EQ(object.extra_text(), "kept too");
    EXPECT_EQ(object.motion_refs(), "refs");
    EXPECT_EQ(object.placement()[2], 4.f);
}

TEST(object, minimal_file_loads_empty)
{
    xr_object object;
    ASSERT_TRUE(load_bytes(object, object_file(minimal_payload(5))));
    EXPECT_EQ(object.flags(), 5u);
    EXPECT_TRUE(object.surfaces().empty());
    EXPECT_TRUE(object.meshes().empty());
    EXPECT_TRUE(object.bones().empty());
    EXPECT_EQ(object.revision(), xr_object_revision());
}

// Each row is a payload with one reason to fail. For each, the load must return false, clear the
// object and print the expected message from the expected source file.
TEST(object, format_errors_fail_the_load_and_clear_the_object)
{
    stderr_capture log;
    struct row {
        const char* what;
        chunk_list payload;
        const char* message;
        const char* source;  // as the build names it in the "[bug]" line
    };
    chunk_list no_version = minimal_payload();
    remove(no_version, object_chunk_version);
    chunk_list version_15 = minimal_payload();
    replace(version_15, object_chunk_version, chunk_builder().u16(15).bytes());
    chunk_list no_flags = minimal_payload();
    remove(no_flags, object_chunk_flags);
    chunk_list no_surfaces = minimal_payload();
    remove(no_surfaces, object_chunk_surfaces_2);
    chunk_list further_count_2 = minimal_payload();
    // One surface with six strings and three numbers. The record has the same layout as the one in
    // current_surfaces_win_over_older_forms, which loads; there the last number is 1, here it is
    // 2.
    replace(
        further_count_2, object_chunk_surfaces_2,
        chunk_builder().u32(1).str("a").str("b").str("c").str("d").str("e").str("f").u32(0).u32(274).u32(2).bytes());
    // The count promises two surfaces but the payload ends after one string, so the failure is
    // expected from the reader's checks and not from the surface code.
    chunk_list surfaces_cut = minimal_payload();
    replace(surfaces_cut, object_chunk_surfaces_2, chunk_builder().u32(2).str("a").bytes());
    // Old bone records that hold a bone; a count of 0 alone means no bones (below).
    chunk_list old_bones = minimal_payload();
    old_bones.push_back({object_chunk_bones_0, chunk_builder().u32(1).str("bone").bytes()});
    // A count of 0 passes when it is the whole chunk. With one more byte behind it the chunk must
    // be refused like one that holds real old records.
    chunk_list old_bones_left_over = minimal_payload();
    old_bones_left_over.push_back({object_chunk_bones_0, chunk_builder().u32(0).u8(0).bytes()});
    chunk_list compressed_flags = minimal_payload();
    // Index 1 is the flags chunk. Its id gets the bit for a compressed chunk, while the payload
    // stays four plain bytes.
    compressed_flags[1].id |= 0x80000000u;
    chunk_list motions_beyond = minimal_payload();
    // The chunk holds the count and nothing else, so 1000 motions cannot follow. The failure is
    // expected in the reader.
    motions_beyond.push_back({object_chunk_motions, chunk_builder().u32(1000).bytes()});
    std::unique_ptr<xr_object> orphan = make_rich_object();
    // Saving does not refuse a parent name that names no bone, so the broken link can be written
    // out here and comes to light in the load.
    orphan->bones()[1]->parent_name() = "nobody";
    chunk_list no_parent = object_payload(saved(*orphan));
    // The free texts come before the bones: a failed load keeps what they were.
    remove(no_parent, object_chunk_user_data);
    remove(no_parent, object_chunk_extra_text);
    // The failing check must sit in the named source file, so moving a check to another file means
    // changing its rows here.
    const char* object = "source/brakka/object/xr_object.cpp";
    const char* bone = "source/brakka/object/xr_bone.cpp";
    const char* reader = "source/brakka/core/xr_reader.cpp";
    const row rows[] = {
        {"no version", no_version, "unexpected code path", object},
        {"version 15", version_15, "assertion failed", object},
        {"no flags", no_flags, "unexpected code path", object},
        {"no surfaces", no_surfaces, "unexpected code path", object},
        {"further count 2", further_count_2, "assertion failed", "source/brakka/object/xr_surface.cpp"},
        {"surfaces cut", surfaces_cut, "assertion failed", reader},
        {"old bones", old_bones, "unimplemented code path", bone},
        {"old bones: a count of 0 and more", old_bones_left_over, "unimplemented code path", bone},
        {"a parent name that names no bone", no_parent, "assertion failed", bone},
        {"compressed flags", compressed_flags, "assertion failed", reader},
        {"motion count beyond the chunk", motions_beyond, "assertion failed", reader},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new object for each row, filled first, so that empty lists afterwards prove that it
        // was cleared and not merely left alone.
        xr_object object;
        fill_before_load(object);
        // The capture still holds the text of earlier rows. Searching from this position stops a
        // row from passing on a message that another row printed, since several rows expect the
        // same one.
        size_t before = log.text().size();
        EXPECT_FALSE(load_bytes(object, object_file(r.payload)));
        expect_cleared(object);
        // The pattern ends at the colon after the path, so what follows it is not compared.
        EXPECT_NE(log.text().find(std::string("[bug] ") + r.message + " at " + r.source + ":", before),
                  std::string::npos)
            << log.text().substr(before);
    }
}

TEST(object, old_bones_chunk_with_a_count_of_0_holds_no_bones)
{
    // Older editors write the old bones chunk holding only a count of 0.
    chunk_list payload = minimal_payload();
    payload.push_back({object_chunk_bones_0, chunk_builder().u32(0).bytes()});
    xr_object object;
    ASSERT_TRUE(load_bytes(object, object_file(payload)));
    EXPECT_TRUE(object.bones().empty());
    // Nothing of the old chunk is written back.
    xr_object again;
    ASSERT_TRUE(load_bytes(again, saved(object)));
    EXPECT_EQ(saved(again), saved(object));
}

TEST(object, broken_framing_inside_fails)
{
    stderr_capture log;
    std::unique_ptr<xr_object> rich = make_rich_object();
    chunk_list chunks = object_payload(saved(*rich));
    // A header that claims more than its level holds would hide the chunks behind it; so would
    // a stray byte, read as the start of a header.
    std::vector<uint8_t> tail = chunk_builder().header(0x0999, 100).bytes();
    chunk_list meshes = chunks;
    for (chunk& c : meshes) {
        if (c.id == object_chunk_meshes)
            c.payload.insert(c.payload.end(), tail.begin(), tail.end());
    }
    chunk_list bones = chunks;
    for (chunk& c : bones) {
        if (c.id == object_chunk_bones)
            c.payload.push_back(0);
    }
    std::vector<uint8_t> with_tail = join(chunks);
    with_tail.insert(with_tail.end(), tail.begin(), tail.end());
    // Three files with one fault each: a header claiming 100 bytes with nothing behind it at the
    // end of the object chunk, the same header at the end of the meshes chunk, and a single zero
    // byte at the end of the bones chunk. That zero byte fails although the same byte passes as
    // padding directly inside the object chunk, as the tails below show.
    for (const std::vector<uint8_t>& file :
         {chunk_builder().chunk(object_chunk_main, with_tail).bytes(), object_file(meshes), object_file(bones)}) {
        xr_object object;
        EXPECT_FALSE(load_bytes(object, file));
    }
    EXPECT_NE(log.text().find("[bug] assertion failed"), std::string::npos);
    // Bytes after the object chunk are not the object's.
    std::vector<uint8_t> trailing = object_file(chunks);
    trailing.push_back(7);
    xr_object object;
    EXPECT_TRUE(load_bytes(object, trailing));

    // Inside the object chunk, behind its last chunk: fewer zero bytes than a chunk header
    // are padding; anything else there still fails.
    struct tail_case {
        std::vector<uint8_t> bytes;
        bool loads;
    };
    // Seven zero bytes are the longest padding, because eight already form a header with id 0 and
    // size 0. {0, 0, 1} is short enough for padding but fails for its last byte, which is not
    // zero.
    const tail_case tails[] = {
        {{0}, true},
        {std::vector<uint8_t>(7, 0), true},
        {{0, 0, 1}, false},
        {{1}, false},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, true},   // an empty chunk 0, then padding
        {{0, 0, 0, 0, 0, 0, 0, 0, 2}, false},  // an empty chunk 0, then a stray byte
        {{0, 0, 0, 0, 9, 0, 0, 0}, false},     // a header whose chunk is missing
    };
    // Padding is not kept: a file that loads with a tail must save to the same bytes as one
    // without it.
    const std::vector<uint8_t> canonical = saved(*rich);
    for (const tail_case& t : tails) {
        SCOPED_TRACE(t.bytes.size());
        std::vector<uint8_t> payload = join(chunks);
        payload.insert(payload.end(), t.bytes.begin(), t.bytes.end());
        xr_object padded;
        ASSERT_EQ(load_bytes(padded, chunk_builder().chunk(object_chunk_main, payload).bytes()), t.loads);
        if (t.loads) {
            EXPECT_EQ(saved(padded), canonical);
        }
    }
}

// Unlike a fault inside the object chunk, which clears the object, a file with no object chunk
// must leave it as it was. Four cases lead there: no such file, another outer id, no bytes, and an
// object chunk cut short.
TEST(object, file_without_object_chunk_leaves_the_object_unchanged)
{
    temp_dir dir;
    // This content would load if it stood in an object chunk; the outer id 0x1200 alone makes the
    // difference.
    ASSERT_TRUE(dir.write("motion.skl", chunk_builder().chunk(0x1200, join(minimal_payload())).bytes()));
    ASSERT_TRUE(dir.write("empty.object", std::vector<uint8_t>()));
    // The object chunk's header claims more than the file holds: there is no object chunk.
    std::vector<uint8_t> cut = object_file(minimal_payload());
    cut.pop_back();
    ASSERT_TRUE(dir.write("cut.object", cut));
    for (const char* name : {"missing.object", "motion.skl", "empty.object", "cut.object"}) {
        xr_object object;
        fill_before_load(object);
        const std::string before = dump_object(object);
        EXPECT_FALSE(object.load_object(dir.file(name).c_str())) << name;
        EXPECT_EQ(dump_object(object), before) << name;
    }
}

// Both comparisons are needed. A value that neither saving nor loading handles would leave the
// bytes equal, and the dump can show it as lost. The bytes in turn show that a second save changes
// nothing.
TEST(object, round_trip_keeps_every_value_and_bytes)
{
    std::unique_ptr<xr_object> original = make_rich_object();
    const std::vector<uint8_t> first = saved(*original);
    xr_object loaded;
    ASSERT_TRUE(load_bytes(loaded, first));
    EXPECT_EQ(dump_object(loaded), dump_object(*original));
    EXPECT_EQ(saved(loaded), first);
}

TEST(object, round_trip_through_files)
{
    temp_dir dir;
    std::unique_ptr<xr_object> original = make_rich_object();
    // The path uses backslashes and folders that the test itself does not make, while reading back
    // uses forward slashes. Both must lead to the same file.
    const std::string path = dir.file("sub\\folder\\rich.object");
    ASSERT_TRUE(original->save_object(path.c_str()));
    EXPECT_EQ(dir.read("sub/folder/rich.object"), saved(*original));

    xr_object loaded;
    ASSERT_TRUE(loaded.load_object(path.c_str()));
    EXPECT_EQ(dump_object(loaded), dump_object(*original));

    xr_file_system& fs = xr_file_system::instance();
    // The file system object is one instance shared by the tests of a process. The address of dir
    // keeps this alias apart from aliases made elsewhere.
    const std::string alias = "$object_test_" + std::to_string(reinterpret_cast<uintptr_t>(&dir)) + "$";
    ASSERT_NE(fs.add_alias(alias.c_str(), dir.path().c_str(), "out"), nullptr);
    // The alias stands for the folder "out" below the temporary folder, so the file lands in
    // out/again.object. An alias that was not added makes the save return false.
    ASSERT_TRUE(loaded.save_object(alias.c_str(), "again.object"));
    EXPECT_EQ(dir.read("out/again.object"), saved(*original));
    EXPECT_FALSE(loaded.save_object("$no_such_alias$", "x.object"));
}

TEST(object, save_fails_when_the_file_cannot_be_made)
{
    temp_dir dir;
    // An ordinary file stands where the path needs a folder, so nothing can be created inside it,
    // whatever rights the user has.
    ASSERT_TRUE(dir.write("plain_file", std::string("x")));
    const std::string path = dir.file("plain_file/inside.object");
    std::unique_ptr<xr_object> object = make_rich_object();
    EXPECT_FALSE(object->save_object(path.c_str()));
    EXPECT_FALSE(object->save_bones(path.c_str()));
    EXPECT_FALSE(object->save_motions(path.c_str()));
}

TEST(object, saving_order)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    EXPECT_EQ(ids(object_payload(saved(*rich))),
              (std::vector<uint32_t>{0x0900, 0x0912, 0x0925, 0x0903, 0x0910, 0x0907, 0x0921, 0x0916, 0x0924, 0x0923,
                                     0x0920, 0x0922}));

    // A new object leaves out five of the twelve chunks above: 0x0921, 0x0916, 0x0924, 0x0923 and
    // 0x0920. The other seven are written even when they have nothing to tell.
    xr_object plain;
    chunk_list chunks = object_payload(saved(plain));
    EXPECT_EQ(ids(chunks), (std::vector<uint32_t>{0x0900, 0x0912, 0x0925, 0x0903, 0x0910, 0x0907, 0x0922}));
    // Empty texts are one zero byte; an empty meshes chunk holds nothing.
    EXPECT_EQ(find(chunks, 0x0912)->payload, std::vector<uint8_t>{0});
    EXPECT_EQ(find(chunks, 0x0910)->payload, std::vector<uint8_t>{});
    EXPECT_EQ(find(chunks, 0x0907)->payload, chunk_builder().u32(0).bytes());
    EXPECT_EQ(find(chunks, 0x0922)->payload, chunk_builder().str("unknown").u32(0).str("unknown").u32(0).bytes());

    // The placement follows the skeletal flag, not the bones.
    rich->flags() = 0;
    // The rich object still has its bones here, so the missing chunk is due to the flag alone. The
    // plain object below is the opposite case: no bones, but the flag is set and the chunk
    // appears.
    EXPECT_EQ(find(object_payload(saved(*rich)), 0x0920), nullptr);
    plain.flags() = object_flag_skeletal;
    plain.placement() = {1, 2, 3, 4, 5, 6};
    // find points into the temporary list that object_payload returns. That list lives until the
    // end of this statement, so the payload may be compared here but the pointer must not be
    // stored.
    EXPECT_EQ(find(object_payload(saved(plain)), 0x0920)->payload,
              chunk_builder().f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).bytes());
}

TEST(object, chunk_order_in_the_file_does_not_matter)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    const std::vector<uint8_t> canonical = saved(*rich);
    chunk_list chunks = object_payload(canonical);
    // Reversed, the file starts with 0x0922 and ends with 0x0900, so the loader has to look chunks
    // up by id and cannot depend on the order that saving uses.
    std::reverse(chunks.begin(), chunks.end());
    // Chunks of other ids are ignored, and the first chunk of an id wins.
    chunks.insert(chunks.begin(), {0x0999, {1, 2, 3}});
    // This second flags chunk stands behind the real one. If it were taken, its 0x77 would end up
    // in the saved bytes.
    chunks.push_back({object_chunk_flags, chunk_builder().u32(0x77).bytes()});
    xr_object loaded;
    ASSERT_TRUE(load_bytes(loaded, object_file(chunks)));
    EXPECT_EQ(saved(loaded), canonical);
}

TEST(object, compressed_chunks_load)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    const std::vector<uint8_t> canonical = saved(*rich);
    chunk_list chunks = object_payload(canonical);

    xr_object whole;
    ASSERT_TRUE(load_bytes(whole, chunk_builder().compressed_chunk(object_chunk_main, join(chunks)).bytes()));
    EXPECT_EQ(saved(whole), canonical);

    // Containers are opened, so they may be compressed too: the meshes and the bones.
    for (chunk& c : chunks) {
        if (c.id == object_chunk_meshes || c.id == object_chunk_bones) {
            // Opens one level and packs each chunk inside it on its own. The meshes and bones
            // chunks around them stay plain. Compression is not carried over, so the object must
            // still save to the plain canonical bytes.
            chunk_list inner = split(c.payload);
            chunk_builder b;
            for (const chunk& i : inner)
                b.compressed_chunk(i.id, i.payload);
            c.payload = b.bytes();
        }
    }
    xr_object parts;
    ASSERT_TRUE(load_bytes(parts, object_file(chunks)));
    EXPECT_EQ(saved(parts), canonical);
}

TEST(object, current_surfaces_win_over_older_forms)
{
    chunk_list chunks = minimal_payload();
    replace(chunks, object_chunk_surfaces_2,
            chunk_builder()
                .u32(1)
                .str("new_S")
                .str("e")
                .str("c")
                .str("m")
                .str("t")
                .str("v")
                .u32(0)
                .u32(274)
                .u32(1)
                .bytes());
    // The two older surface chunks are both cut short: this one promises 2 surfaces and holds one
    // string, the other promises 5 and holds nothing. The load can succeed only if they are passed
    // over.
    chunks.push_back({object_chunk_surfaces_0, chunk_builder().u32(2).str("old").bytes()});
    chunks.push_back({object_chunk_cshaders, chunk_builder().str("x").str("y").bytes()});
    chunks.push_back({object_chunk_surfaces_1, chunk_builder().u32(5).bytes()});
    xr_object object;
    ASSERT_TRUE(load_bytes(object, object_file(chunks)));
    ASSERT_EQ(object.surfaces().size(), 1u);
    EXPECT_EQ(object.surfaces()[0]->name(), "new_S");
    EXPECT_EQ(object.surfaces()[0]->cshader(), "c");
}

TEST(object, older_surface_forms_are_written_in_the_current_form)
{
    chunk_builder current;
    // The form in which both old payloads must be saved. Two things in it come from neither of
    // them: the string "default" after each shader name, and the last number 1 of leg_S, which
    // both old records give as 0.
    current.u32(2);
    current.str("arm_S")
        .str("models\\model")
        .str("cs_arm")
        .str("default")
        .str("act\\arm")
        .str("Texture")
        .u32(1)
        .u32(0x112)
        .u32(1);
    current.str("leg_S")
        .str("models\\leg")
        .str("cs_leg")
        .str("default")
        .str("act\\leg")
        .str("uv")
        .u32(0)
        .u32(0x152)
        .u32(1);

    chunk_list first = minimal_payload();
    remove(first, object_chunk_surfaces_2);
    // In this form a single byte stands for the number that the current form writes before 0x112,
    // the last two strings come after the numbers, and there is no shader name.
    first.push_back({object_chunk_surfaces_0, chunk_builder()
                                                  .u32(2)
                                                  .str("arm_S")
                                                  .str("models\\model")
                                                  .u8(1)
                                                  .u32(0x112)
                                                  .u32(1)
                                                  .str("act\\arm")
                                                  .str("Texture")
                                                  .str("leg_S")
                                                  .str("models\\leg")
                                                  .u8(0)
                                                  .u32(0x152)
                                                  .u32(0)
                                                  .str("act\\leg")
                                                  .str("uv")
                                                  .bytes()});
    // Supplies the missing shader names by position, with no count in front: the first string goes
    // to arm_S, the second to leg_S.
    first.push_back({object_chunk_cshaders, chunk_builder().str("cs_arm").str("cs_leg").bytes()});

    chunk_list second = minimal_payload();
    remove(second, object_chunk_surfaces_2);
    // This form has the shader name in the record and its fields in the order of the current form,
    // so it needs no 0x0918 chunk beside it.
    second.push_back({object_chunk_surfaces_1, chunk_builder()
                                                   .u32(2)
                                                   .str("arm_S")
                                                   .str("models\\model")
                                                   .str("cs_arm")
                                                   .str("act\\arm")
                                                   .str("Texture")
                                                   .u32(1)
                                                   .u32(0x112)
                                                   .u32(1)
                                                   .str("leg_S")
                                                   .str("models\\leg")
                                                   .str("cs_leg")
                                                   .str("act\\leg")
                                                   .str("uv")
                                                   .u32(0)
                                                   .u32(0x152)
                                                   .u32(0)
                                                   .bytes()});

    // Both older forms must end up as the same bytes, and the chunks they came from must be gone
    // from the saved file.
    for (const chunk_list* payload : {&first, &second}) {
        xr_object object;
        ASSERT_TRUE(load_bytes(object, object_file(*payload)));
        chunk_list out = object_payload(saved(object));
        EXPECT_EQ(find(out, object_chunk_surfaces_2)->payload, current.bytes());
        EXPECT_EQ(find(out, object_chunk_surfaces_0), nullptr);
        EXPECT_EQ(find(out, object_chunk_surfaces_1), nullptr);
        EXPECT_EQ(find(out, object_chunk_cshaders), nullptr);
    }

    // Without 0x0918 the second shaders stay "default".
    remove(first, object_chunk_cshaders);
    xr_object object;
    ASSERT_TRUE(load_bytes(object, object_file(first)));
    EXPECT_EQ(object.surfaces()[0]->cshader(), "default");
    EXPECT_EQ(object.surfaces()[1]->cshader(), "default");
}

TEST(object, old_forms_file_is_written_back_in_current_forms)
{
    xr_object object;
    ASSERT_TRUE(load_bytes(object, old_forms_object_file()));
    // Sizes are checked with ASSERT where an index follows, because going on with a shorter list
    // would read beyond its end.
    ASSERT_EQ(object.surfaces().size(), 2u);
    EXPECT_EQ(object.surfaces()[0]->cshader(), "cs_arm");
    EXPECT_EQ(object.surfaces()[1]->cshader(), "cs_leg");
    EXPECT_TRUE(object.surfaces()[0]->two_sided());
    EXPECT_FALSE(object.surfaces()[1]->two_sided());
    ASSERT_EQ(object.meshes().size(), 1u);
    const xr_mesh& mesh = *object.meshes()[0];
    // The surface map must point at the very instance in the object's list, not just at a surface
    // with the same name.
    EXPECT_EQ(mesh.surfmaps()[1]->surface, object.surfaces()[1].get());
    ASSERT_EQ(mesh.vmaps().size(), 2u);
    EXPECT_EQ(mesh.vmaps()[0]->type(), xr_vmap::vmt_uv);
    EXPECT_EQ(mesh.vmaps()[1]->type(), xr_vmap::vmt_weight);
    EXPECT_EQ(object.bones().size(), 2u);
    EXPECT_EQ(object.motions().size(), 1u);
    ASSERT_EQ(object.partitions().size(), 1u);
    EXPECT_EQ(object.partitions()[0]->bones(), (std::vector<std::string>{"child", "root"}));
    EXPECT_EQ(object.revision().modif_name, "older");

    chunk_list out = object_payload(saved(object));
    EXPECT_EQ(ids(out), (std::vector<uint32_t>{0x0900, 0x0912, 0x0925, 0x0903, 0x0910, 0x0907, 0x0921, 0x0916, 0x0923,
                                               0x0920, 0x0922}));
    EXPECT_EQ(find(out, object_chunk_partitions)->payload,
              chunk_builder().u32(1).str("all").u32(2).str("child").str("root").bytes());
    chunk_list meshes = split(find(out, object_chunk_meshes)->payload);
    ASSERT_EQ(meshes.size(), 1u);
    chunk_list mesh_chunks = split(meshes[0].payload);
    EXPECT_EQ(find(mesh_chunks, mesh_chunk_vmaps_1), nullptr);
    // In both maps the values come first and the index numbers after them: three pairs, then 0, 1,
    // 2 for "Texture"; the weights 1 and 0.5, then 0 and 2 for "root".
    EXPECT_EQ(find(mesh_chunks, mesh_chunk_vmaps_2)->payload, chunk_builder()
                                                                  .u32(2)
                                                                  .str("Texture")
                                                                  .u8(2)
                                                                  .u8(0)
                                                                  .u8(0)
                                                                  .u32(3)
                                                                  .vec2(0, 0)
                                                                  .vec2(1, 0)
                                                                  .vec2(0, 1)
                                                                  .u32(0)
                                                                  .u32(1)
                                                                  .u32(2)
                                                                  .str("root")
                                                                  .u8(1)
                                                                  .u8(0)
                                                                  .u8(1)
                                                                  .u32(2)
                                                                  .f32(1)
                                                                  .f32(0.5f)
                                                                  .u32(0)
                                                                  .u32(2)
                                                                  .bytes());
}

TEST(object, old_partitions_name_their_bones)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    const std::vector<uint8_t> canonical = saved(*rich);
    chunk_list chunks = object_payload(canonical);
    // The rich object's partitions by bone index: legs (root), torso (child, root).
    remove(chunks, object_chunk_partitions);
    chunk_builder old;
    // A count of partitions, then for each its name, its number of bones and their indexes: legs
    // has 1 bone, index 0; torso has 2 bones, indexes 1 and 0.
    old.u32(2).str("legs").u32(1).u32(0).str("torso").u32(2).u32(1).u32(0);
    chunks.push_back({object_chunk_partitions_0, old.bytes()});
    // The old form is the first choice when both are there.
    chunks.push_back({object_chunk_partitions, chunk_builder().u32(1).str("other").u32(0).bytes()});
    xr_object loaded;
    ASSERT_TRUE(load_bytes(loaded, object_file(chunks)));
    EXPECT_EQ(saved(loaded), canonical);

    stderr_capture quiet;
    // Index 2 names no bone, since the rich object has two, numbered 0 and 1. The load must fail
    // and not just leave that bone out.
    replace(chunks, object_chunk_partitions_0, chunk_builder().u32(1).str("legs").u32(1).u32(2).bytes());
    xr_object broken;
    EXPECT_FALSE(load_bytes(broken, object_file(chunks)));
}

TEST(object, old_bone_records_are_ignored_beside_current_bones)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    const std::vector<uint8_t> canonical = saved(*rich);
    chunk_list chunks = object_payload(canonical);
    // The chunk promises one old bone and holds no data for it. Old records that hold a bone fail
    // the load when they stand alone, as the "old bones" row shows; beside the current bones chunk
    // they must not matter.
    chunks.push_back({object_chunk_bones_0, chunk_builder().u32(1).bytes()});
    xr_object loaded;
    ASSERT_TRUE(load_bytes(loaded, object_file(chunks)));
    EXPECT_EQ(saved(loaded), canonical);
}

TEST(object, bone_links_must_name_bones_and_form_a_tree)
{
    stderr_capture log;
    // Three ways to break the link of root: a name found nowhere, its own child, which closes a
    // circle, and "Root", which differs from the bone's own name in case only. Saving writes each
    // of them, so the load has to refuse them.
    for (const char* parent : {"nobody", "child", "Root"}) {
        std::unique_ptr<xr_object> rich = make_rich_object();
        // "child": root and child are each other's parents.
        rich->bones()[0]->parent_name() = parent;
        xr_object loaded;
        EXPECT_FALSE(load_bytes(loaded, saved(*rich))) << parent;
        EXPECT_TRUE(loaded.bones().empty());
    }
    std::unique_ptr<xr_object> rich = make_rich_object();
    // The shortest circle: the bone child is its own parent.
    rich->bones()[1]->parent_name() = "child";
    xr_object loaded;
    EXPECT_FALSE(load_bytes(loaded, saved(*rich)));
}

TEST(object, link_bones)
{
    xr_object object;
    // Written as name:parent, where an empty parent makes a root. That gives two trees: a with b
    // and d, and f below d; c with e.
    for (const char* names : {"a:", "b:a", "c:", "d:a", "e:c", "f:d"}) {
        auto bone = std::make_unique<xr_bone>();
        std::string entry = names;
        bone->name() = entry.substr(0, entry.find(':'));
        bone->parent_name() = entry.substr(entry.find(':') + 1);
        object.bones().push_back(std::move(bone));
    }
    object.link_bones();
    const xr_bone_vec& bones = object.bones();
    // Linking also numbers the bones by their place in the list.
    for (size_t i = 0; i != bones.size(); ++i)
        EXPECT_EQ(bones[i]->id(), i);
    EXPECT_EQ(bones[0]->parent(), nullptr);
    EXPECT_EQ(bones[2]->parent(), nullptr);
    EXPECT_EQ(bones[1]->parent(), bones[0].get());
    EXPECT_EQ(bones[5]->parent(), bones[3].get());
    EXPECT_EQ(bones[0]->children(), (std::vector<xr_bone*>{bones[1].get(), bones[3].get()}));
    EXPECT_EQ(bones[2]->children(), (std::vector<xr_bone*>{bones[4].get()}));
    // Linking again does not add the children twice.
    object.link_bones();
    EXPECT_EQ(bones[0]->children().size(), 2u);

    // Only the first root's tree gets bind transforms.
    bones[0]->bind_offset() = {1, 2, 3};
    bones[1]->bind_offset() = {0, 1, 0};
    bones[2]->bind_offset() = {7, 7, 7};
    bones[4]->bind_offset() = {7, 7, 7};
    // Copied by value before the calculation. A reference would follow the change, and the
    // comparison below would prove nothing.
    const xr_matrix untouched_2 = bones[2]->bind_xform(), untouched_4 = bones[4]->bind_xform();
    object.calculate_bind_transforms();
    xr_matrix expected;
    expected.identity();
    expected._41 = 1;
    expected._42 = 2;
    expected._43 = 3;
    EXPECT_EQ(bones[0]->bind_xform(), expected);
    // Bone b adds its offset (0, 1, 0) to its parent's (1, 2, 3), which gives (1, 3, 3). The test
    // sets no rotation on either bone, so the offsets simply add up.
    expected._42 = 3;
    EXPECT_EQ(bones[1]->bind_xform(), expected);
    EXPECT_EQ(bones[3]->bind_xform()._44, 1.f);
    EXPECT_EQ(bones[2]->bind_xform(), untouched_2);
    EXPECT_EQ(bones[4]->bind_xform(), untouched_4);
    EXPECT_NE(bones[2]->bind_xform()._41, 7.f);
}

TEST(object, clear_keeps_the_free_texts_and_the_placement)
{
    std::unique_ptr<xr_object> object = make_rich_object();
    // These are the values that fill_before_load uses, because expect_cleared compares with them.
    object->user_data() = "kept";
    object->extra_text() = "kept too";
    object->motion_refs() = "refs";
    object->placement()[2] = 4;
    object->revision().owner_name = "someone";
    // A mesh and a motion are added so that those two lists are sure to have something to clear.
    object->meshes().push_back(std::make_unique<xr_mesh>());
    object->motions().push_back(std::make_unique<xr_skl_motion>());
    object->clear();
    expect_cleared(*object);
}

// Makes surfaces whose texture is the key's low 16 bits in decimal.
class counting_factory : public xr_surface_factory {
public:
    std::unique_ptr<xr_surface> create_surface(xr_surface_key key) const override
    {
        ++calls;
        auto surface = std::make_unique<xr_surface>(true);
        // Drops the higher bits of the key: 0x0008000000000003 & 0xffff is 3, so the texture is
        // "3".
        surface->texture() = std::to_string(key & 0xffff);
        return surface;
    }
    // Mutable because create_surface is const. The test reads it to see how often a surface was
    // really made.
    mutable int calls = 0;
};

// The other way to supply surfaces: the object overrides create_surface itself. The prefix tells
// these surfaces from the factory's, and the key is printed whole.
class object_with_surfaces : public xr_object {
public:
    std::unique_ptr<xr_surface> create_surface(xr_surface_key key) const override
    {
        auto surface = std::make_unique<xr_surface>();
        surface->texture() = "own" + std::to_string(key);
        return surface;
    }
};

TEST(object, find_surface_makes_each_key_once)
{
    counting_factory factory;
    // The object gets a plain pointer to the factory. Declared first, the factory is destroyed
    // after the object.
    xr_object object(&factory);
    xr_surface* five = object.find_surface(5);
    xr_surface* three = object.find_surface(0x0008000000000003ull);
    EXPECT_EQ(object.find_surface(5), five);
    // Three calls so far but two keys: the second request for 5 returned the surface already made
    // and did not reach the factory.
    EXPECT_EQ(factory.calls, 2);
    ASSERT_EQ(object.surfaces().size(), 2u);
    EXPECT_EQ(object.surfaces()[0].get(), five);
    EXPECT_EQ(object.surfaces()[1].get(), three);
    EXPECT_EQ(three->texture(), "3");
    EXPECT_EQ(object.surface_map().size(), 2u);

    object_with_surfaces own;
    // No factory is set on this object yet, so its own override makes the surface.
    EXPECT_EQ(own.find_surface(9)->texture(), "own9");
    // A factory, when set, is asked instead.
    own.set_surface_factory(&factory);
    EXPECT_EQ(own.find_surface(10)->texture(), "10");
}

TEST(object, find_surface_without_a_maker_is_a_fault)
{
    xr_object object;
    // The death test runs the call in a child process, so the failed check does not end the whole
    // test program. The pattern is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(object.find_surface(1), "\\[bug\\] assertion failed");
}

std::vector<std::string> surface_names(const xr_object& object)
{
    std::vector<std::string> out;
    for (const auto& s : object.surfaces())
        out.push_back(s->name());
    return out;
}

using name_texture_list = std::vector<std::pair<std::string, std::string>>;

// Appends to what the object already has. Fields other than name and texture keep the values of a
// new surface.
void add_surfaces(xr_object& object, const name_texture_list& list)
{
    for (const auto& [name, texture] : list) {
        object.surfaces().push_back(std::make_unique<xr_surface>());
        object.surfaces().back()->name() = name;
        object.surfaces().back()->texture() = texture;
    }
}

// To each name is added the last part of the texture path, in lower case and with other characters
// than letters and digits as underscores, and then "_S". The list is sorted by these names, and
// equal ones are numbered. The name a surface had before keeps its case, as "B" shows.
TEST(object, name_surfaces)
{
    struct row {
        name_texture_list surfaces;
        std::vector<std::string> expected;  // in list order afterwards
    };
    // In the first row "textures\act\Act_Face" loses its folders and becomes act_face_S. The
    // second surface arrives at the same name and becomes act_face_S1. In the second row the
    // ending of wood.dds stays, with the dot as an underscore.
    const row rows[] = {
        {{{"", "textures\\act\\Act_Face"}, {"", "act_face"}}, {"act_face_S", "act_face_S1"}},
        {{{"", "wood.dds"}}, {"wood_dds_S"}},
        {{{"", "Zeta"}, {"", "alpha\\beta"}, {"", "a-b c"}}, {"a_b_c_S", "beta_S", "zeta_S"}},
        // Bytes beyond ASCII become underscores; the name is appended to.
        {{{"x", "d\xe9j\xe0"}}, {"xd_j__S"}},
        {{{"", ""}, {"", "trailing\\"}}, {"_S", "_S1"}},
        {{{"", "a"}, {"", "a"}, {"", "a"}, {"", "a"}}, {"a_S", "a_S1", "a_S2", "a_S3"}},
        // Plain byte order: a prefix sorts first, upper case before lower case.
        {{{"a_S", "x"}, {"a", ""}}, {"a_S", "a_Sx_S"}},
        {{{"", "a"}, {"B", ""}}, {"B_S", "a_S"}},
    };
    for (const row& r : rows) {
        xr_object object;
        add_surfaces(object, r.surfaces);
        object.name_surfaces();
        EXPECT_EQ(surface_names(object), r.expected);
    }
}

// The list is sorted by name first. Then the first surface of a name keeps it, and later ones get
// the lowest number from 1 up that gives a free name. The list is not sorted again, which is why
// a_S2 can stand before a_S1.
TEST(object, numbered_surface_names_stay_unique)
{
    // The second row traced: sorting gives a_S, a_S, a_S, a_S1, a_S2. The names a_S1 and a_S2 are
    // taken, so the second and third a_S become a_S3 and a_S4. In the third row the second x1
    // becomes x11, its own name with a 1 behind it.
    struct row {
        std::vector<std::string> names;
        std::vector<std::string> expected;  // in list order afterwards
    };
    // Numbers whose name another surface has already are skipped.
    const row rows[] = {
        {{"a_S", "a_S", "a_S1"}, {"a_S", "a_S2", "a_S1"}},
        {{"a_S1", "a_S", "a_S2", "a_S", "a_S"}, {"a_S", "a_S3", "a_S4", "a_S1", "a_S2"}},
        {{"x", "x1", "x", "x1"}, {"x", "x2", "x1", "x11"}},
        {{"b", "a", "b", "a"}, {"a", "a1", "b", "b1"}},
    };
    for (const row& r : rows) {
        xr_object object;
        for (const std::string& name : r.names)
            add_surfaces(object, {{name, ""}});
        object.make_surface_names_unique();
        EXPECT_EQ(surface_names(object), r.expected);
    }
}

TEST(object, unique_surface_names_reload_on_the_right_faces)
{
    // Numbering a_S, a_S, a_S1 without skipping would give two surfaces the name a_S1, and
    // the faces of the third would reload on the second.
    xr_object object;
    add_surfaces(object, {{"a_S", ""}, {"a_S", ""}, {"a_S1", ""}});
    // The names change below, so the shader text marks which surface is which after the reload.
    for (size_t i = 0; i != 3; ++i)
        object.surfaces()[i]->eshader() = "shader" + std::to_string(i);
    auto mesh = std::make_unique<xr_mesh>();
    mesh->points() = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->vmrefs().resize(1);
    for (size_t i = 0; i != 3; ++i) {
        mesh->faces().push_back({{0, 1, 2}, {0, 0, 0}});
        auto map = std::make_unique<xr_surfmap>();
        // A plain pointer to a surface that the object owns. Sorting the list moves the owning
        // pointers and not the surfaces, so this one stays good.
        map->surface = object.surfaces()[i].get();
        map->faces = {u32(i)};
        mesh->surfmaps().push_back(std::move(map));
    }
    object.meshes().push_back(std::move(mesh));
    object.make_surface_names_unique();

    xr_object loaded;
    ASSERT_TRUE(load_bytes(loaded, saved(object)));
    const xr_surfmap_vec& maps = loaded.meshes()[0]->surfmaps();
    // Face i must still belong to surface i. The names are a_S, a_S2 and a_S1 by now, so a lookup
    // by name finds the right surface for each.
    for (size_t i = 0; i != 3; ++i) {
        EXPECT_EQ(maps[i]->faces, std::vector<u32>{u32(i)});
        EXPECT_EQ(maps[i]->surface->eshader(), "shader" + std::to_string(i));
    }
}

// name_meshes numbers the meshes in list order and also names and sorts the surfaces: textures b
// and a end up as a_S and b_S.
TEST(object, name_meshes)
{
    xr_object object;
    add_surfaces(object, {{"", "b"}, {"", "a"}});
    for (int i = 0; i != 3; ++i)
        object.meshes().push_back(std::make_unique<xr_mesh>());
    object.name_meshes();
    EXPECT_EQ(object.meshes()[0]->name(), "mesh0000Shape");
    EXPECT_EQ(object.meshes()[1]->name(), "mesh0001Shape");
    EXPECT_EQ(object.meshes()[2]->name(), "mesh0002Shape");
    EXPECT_EQ(surface_names(object), (std::vector<std::string>{"a_S", "b_S"}));

    xr_object many;
    // 10001 meshes give numbers up to 10000, past what four digits hold. The number must then grow
    // by a digit and not be cut off.
    for (int i = 0; i != 10001; ++i)
        many.meshes().push_back(std::make_unique<xr_mesh>());
    many.name_meshes();
    EXPECT_EQ(many.meshes()[9999]->name(), "mesh9999Shape");
    EXPECT_EQ(many.meshes()[10000]->name(), "mesh10000Shape");
}

TEST(object, bone_list_round_trip)
{
    temp_dir dir;
    std::unique_ptr<xr_object> original = make_rich_object();
    const std::string path = dir.file("skeleton.bones");
    ASSERT_TRUE(original->save_bones(path.c_str()));
    const std::vector<uint8_t> first = dir.read("skeleton.bones");
    EXPECT_EQ(first, bone_list_bytes(*original));
    // Chunks 0 and 1, one per bone, then the partitions.
    EXPECT_EQ(ids(split(first)), (std::vector<uint32_t>{0, 1, object_chunk_partitions}));

    xr_object loaded;
    ASSERT_TRUE(loaded.load_bones(path.c_str()));
    ASSERT_EQ(loaded.bones().size(), 2u);
    EXPECT_EQ(loaded.bones()[1]->name(), "child");
    EXPECT_EQ(loaded.bones()[1]->id(), 1);
    EXPECT_EQ(loaded.partitions().size(), 2u);
    EXPECT_EQ(bone_list_bytes(loaded), first);

    // The list keeps the bone data chunks only: names, game materials and physics, but no
    // parent names, vertex map names or bind poses.
    std::unique_ptr<xr_object> expected = make_rich_object();
    xr_object reference;
    // Only bones and partitions are taken over from a second rich object, because a bone list
    // fills nothing else.
    reference.bones() = std::move(expected->bones());
    reference.partitions() = std::move(expected->partitions());
    for (const auto& bone : reference.bones()) {
        // A new bone supplies the default bind values, which bones loaded from a list keep.
        xr_bone fresh;
        bone->parent_name().clear();
        bone->vmap_name().clear();
        bone->bind_offset() = fresh.bind_offset();
        bone->bind_rotate() = fresh.bind_rotate();
        bone->bind_length() = fresh.bind_length();
    }
    // Links are made again after the parent names are cleared, so both bones become roots, as they
    // are in a loaded list. Linked before that, child would still hang below root.
    reference.link_bones();
    EXPECT_EQ(dump_object(loaded), dump_object(reference));

    stderr_capture quiet;
    xr_object missing;
    EXPECT_FALSE(missing.load_bones(dir.file("none.bones").c_str()));
    chunk_list chunks = split(first);
    // Three partitions are promised and one string follows. The bone chunks are intact, but the
    // object must end up without bones all the same.
    replace(chunks, object_chunk_partitions, chunk_builder().u32(3).str("x").bytes());
    ASSERT_TRUE(dir.write("broken.bones", join(chunks)));
    xr_object broken;
    fill_before_load(broken);
    EXPECT_FALSE(broken.load_bones(dir.file("broken.bones").c_str()));
    expect_cleared(broken);
}

TEST(object, motion_list_round_trip)
{
    temp_dir dir;
    std::unique_ptr<xr_object> original = make_rich_object();
    original->motions().push_back(std::make_unique<xr_skl_motion>());
    original->motions().back()->name() = "empty";
    const std::string path = dir.file("motions.anims");
    ASSERT_TRUE(original->save_motions(path.c_str()));
    const std::vector<uint8_t> first = dir.read("motions.anims");
    EXPECT_EQ(first, motion_list_bytes(*original));
    // The file starts with the number of motions: the one of the rich object and the empty one
    // added above.
    uint32_t count;
    std::memcpy(&count, first.data(), 4);
    EXPECT_EQ(count, 2u);

    xr_object loaded;
    ASSERT_TRUE(loaded.load_motions(path.c_str()));
    ASSERT_EQ(loaded.motions().size(), 2u);
    EXPECT_EQ(loaded.motions()[1]->name(), "empty");
    EXPECT_EQ(motion_list_bytes(loaded), first);

    xr_object motions_only;
    // Moves the motions out of the original, so this must come after the last comparison that
    // needs its bytes.
    motions_only.motions() = std::move(original->motions());
    EXPECT_EQ(dump_object(loaded), dump_object(motions_only));

    stderr_capture quiet;
    // One byte less leaves the list incomplete at its very end. The object must be cleared all the
    // same, with no motion kept from the part before the cut.
    std::vector<uint8_t> cut(first.begin(), first.end() - 1);
    ASSERT_TRUE(dir.write("cut.anims", cut));
    xr_object broken;
    fill_before_load(broken);
    EXPECT_FALSE(broken.load_motions(dir.file("cut.anims").c_str()));
    expect_cleared(broken);
    xr_object missing;
    EXPECT_FALSE(missing.load_motions(dir.file("none.anims").c_str()));
}

}  // namespace
}  // namespace brakka
