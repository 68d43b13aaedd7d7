/*
 * Builds mesh payloads chunk by chunk, loads them into an xr_mesh and checks the loaded fields,
 * the bytes saved again, or that the load fails. A typical test takes sample_mesh, swaps, adds or
 * drops a chunk by id, joins the list with assemble, loads it through mesh_fixture and compares
 * saved(mesh) with an assembled expectation. The comparison is byte for byte, so the order of
 * chunks in an expected list matters. The sample's chunks refer to one another: faces to points
 * and reference lists, those lists to vertex map entries, surface maps to faces and to a surface
 * of the object. A test that changes one chunk may therefore have to change another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "chunk_builder.h"
#include "object_fixtures.h"
#include "stderr_capture.h"
#include "xr_mesh.h"
#include "xr_object.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {
namespace {

// A chunk kept apart as id and payload, without a header, so that a test can replace, drop or
// reorder chunks before assemble writes them out.
struct mesh_chunk {
    uint32_t id;
    std::vector<uint8_t> payload;
};
using mesh_chunks = std::vector<mesh_chunk>;

// Four points, three faces on one surface, smoothing groups, one texture-coordinate map;
// the chunks in the order the saver writes them.
mesh_chunks sample_mesh()
{
    mesh_chunks c;
    auto add = [&c](uint32_t id, const chunk_builder& b) { c.push_back({id, b.bytes()}); };
    add(mesh_chunk_version, chunk_builder().u16(17));
    add(mesh_chunk_mesh_name, chunk_builder().str("mesh0000Shape"));
    // The box of the four points below: x and y run from 0 to 1, z from -1 (the last point) to 0.
    add(mesh_chunk_bbox, chunk_builder().vec3(0, 0, -1).vec3(1, 1, 0));
    add(mesh_chunk_flags, chunk_builder().u8(1));
    add(mesh_chunk_options, chunk_builder().u32(0).u32(0));
    add(mesh_chunk_points, chunk_builder().u32(4).vec3(0, 0, 0).vec3(1, 0, 0).vec3(0, 1, 0).vec3(1, 1, -1));
    // Point and reference of each corner, interleaved.
    add(mesh_chunk_faces, chunk_builder()
                              .u32(3)
                              .u32(0)
                              .u32(0)
                              .u32(1)
                              .u32(1)
                              .u32(2)
                              .u32(2)
                              .u32(1)
                              .u32(1)
                              .u32(3)
                              .u32(3)
                              .u32(2)
                              .u32(2)
                              .u32(0)
                              .u32(0)
                              .u32(2)
                              .u32(2)
                              .u32(3)
                              .u32(3));
    // One group per face and no count in front: the three values stand for faces 0, 1 and 2, and
    // the loader can check their number only against the face count.
    add(mesh_chunk_sgroups, chunk_builder().u32(0).u32(0).u32(1));
    chunk_builder refs;
    refs.u32(4);
    // List i holds one pair, map 0 and entry i, after a byte with the number of pairs. The faces
    // use the same number for point and list, so a corner at point 3 goes through list 3 to entry
    // 3 of "Texture", which is (1, 1).
    for (uint32_t i = 0; i != 4; ++i)
        refs.u8(1).u32(0).u32(i);
    add(mesh_chunk_vmrefs, refs);
    // A 16-bit count of surface maps, then for each its surface name, a face count and the faces.
    // The name must be that of the surface in mesh_fixture, or the load fails.
    add(mesh_chunk_sfaces, chunk_builder().u16(1).str("stone_S").u32(3).u32(0).u32(1).u32(2));
    // After the name come three header bytes (dimension, discontinuous, type), the entry count,
    // all texture coordinates and then all point indices; entry i belongs to point i here.
    add(mesh_chunk_vmaps_2, chunk_builder()
                                .u32(1)
                                .str("Texture")
                                .u8(2)
                                .u8(0)
                                .u8(0)
                                .u32(4)
                                .vec2(0, 0)
                                .vec2(1, 0)
                                .vec2(0, 1)
                                .vec2(1, 1)
                                .u32(0)
                                .u32(1)
                                .u32(2)
                                .u32(3));
    return c;
}

// The sample's four reference lists without pairs: for maps other than the sample's, whose
// entries the sample's lists would name past their end.
chunk_builder empty_reference_lists()
{
    // There are still four lists, each a zero count byte, because the corners of the sample's
    // faces name lists 0 to 3 and the load checks that they exist.
    return chunk_builder().u32(4).u8(0).u8(0).u8(0).u8(0);
}

std::vector<uint8_t> assemble(const mesh_chunks& chunks)
{
    chunk_builder b;
    for (const mesh_chunk& c : chunks)
        b.chunk(c.id, c.payload);
    return b.bytes();
}

// Replaces the payload where the chunk stands, so the list keeps the saver's order and can still
// serve as an expected result. A chunk that is not in the list goes to the end.
void set_chunk(mesh_chunks& chunks, uint32_t id, const chunk_builder& payload)
{
    for (mesh_chunk& c : chunks) {
        if (c.id == id) {
            c.payload = payload.bytes();
            return;
        }
    }
    chunks.push_back({id, payload.bytes()});
}

// Takes out every chunk with the id and keeps the others in order; an id that is not there changes
// nothing.
void remove_chunk(mesh_chunks& chunks, uint32_t id)
{
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(), [id](const mesh_chunk& c) { return c.id == id; }),
                 chunks.end());
}

// An object that holds the surface the sample mesh names.
struct mesh_fixture {
    // Loaded surface maps point at surfaces owned by this object. The tests declare the fixture
    // before the mesh, so the object is destroyed after the mesh that points into it.
    xr_object object;
    mesh_fixture()
    {
        object.surfaces().push_back(std::make_unique<xr_surface>());
        object.surfaces().back()->name() = "stone_S";
    }
    // Loads the payload in a load scope, in a buffer of its exact size.
    bool load(xr_mesh& mesh, const std::vector<uint8_t>& bytes)
    {
        // With a block of the exact size, a read past the payload leaves the allocation, where a
        // memory checker can see it, instead of landing in a vector's spare capacity. An empty
        // payload gets one byte of storage, while the reader is still given size 0.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty())
            std::memcpy(copy.get(), bytes.data(), bytes.size());
        xr_reader r(copy.get(), bytes.size());
        // xr_mesh::load has no result of its own to pass on: the true below is reached only when
        // it returns normally, and the tests take false from the guard as a failed load.
        return xr_guarded_load([&] {
            mesh.load(r, object);
            return true;
        });
    }
};

std::vector<uint8_t> saved(const xr_mesh& mesh)
{
    xr_memory_writer w;
    mesh.save(w);
    return w.data();
}

TEST(mesh, loads_every_chunk_and_saves_the_same_bytes)
{
    mesh_fixture f;
    xr_mesh mesh;
    const std::vector<uint8_t> bytes = assemble(sample_mesh());
    ASSERT_TRUE(f.load(mesh, bytes));
    EXPECT_EQ(mesh.name(), "mesh0000Shape");
    EXPECT_EQ(mesh.flags(), 1);
    EXPECT_EQ(mesh.bbox().min, (xr_vector3{0, 0, -1}));
    EXPECT_EQ(mesh.bbox().max, (xr_vector3{1, 1, 0}));
    ASSERT_EQ(mesh.points().size(), 4u);
    EXPECT_EQ(mesh.points()[3], (xr_vector3{1, 1, -1}));
    ASSERT_EQ(mesh.faces().size(), 3u);
    // Face 1 is the second group of three pairs in the sample, corners (1, 3, 2). Its corner 1
    // therefore has both point 3 and reference list 3.
    EXPECT_EQ(mesh.faces()[1].v[0], 1u);
    EXPECT_EQ(mesh.faces()[1].v[1], 3u);
    EXPECT_EQ(mesh.faces()[1].ref[1], 3u);
    EXPECT_EQ(mesh.sgroups(), (std::vector<u32>{0, 0, 1}));
    ASSERT_EQ(mesh.vmrefs().size(), 4u);
    EXPECT_EQ(mesh.vmrefs()[2].count, 1u);
    EXPECT_EQ(mesh.vmrefs()[2][0], (xr_vmref_entry{0, 2}));
    ASSERT_EQ(mesh.surfmaps().size(), 1u);
    // The name in the chunk has become a pointer to the object's own surface, not to a copy of it.
    EXPECT_EQ(mesh.surfmaps()[0]->surface, f.object.surfaces()[0].get());
    EXPECT_EQ(mesh.surfmaps()[0]->faces, (std::vector<u32>{0, 1, 2}));
    ASSERT_EQ(mesh.vmaps().size(), 1u);
    auto* uv = dynamic_cast<xr_uv_vmap*>(mesh.vmaps()[0].get());
    ASSERT_NE(uv, nullptr);
    // xr_face_uv_vmap derives from xr_uv_vmap, so the cast above would succeed for either class;
    // this one shows that the map is the plain kind.
    EXPECT_EQ(dynamic_cast<xr_face_uv_vmap*>(uv), nullptr);
    EXPECT_EQ(uv->name(), "Texture");
    EXPECT_EQ(uv->uvs()[3], (xr_vector2{1, 1}));
    EXPECT_EQ(uv->vertices(), (std::vector<u32>{0, 1, 2, 3}));
    EXPECT_EQ(saved(mesh), bytes);
}

TEST(mesh, chunk_order_does_not_matter)
{
    mesh_chunks chunks = sample_mesh();
    // Reversed, the vertex maps come first and the version last: faces arrive before the points
    // they name, and reference lists before the faces that use them. Checks between chunks cannot
    // count on the order of the file, and the save must restore the usual order.
    std::reverse(chunks.begin(), chunks.end());
    mesh_fixture f;
    xr_mesh mesh;
    ASSERT_TRUE(f.load(mesh, assemble(chunks)));
    EXPECT_EQ(saved(mesh), assemble(sample_mesh()));
}

TEST(mesh, surface_maps_store_the_current_surface_name)
{
    mesh_fixture f;
    xr_mesh mesh;
    ASSERT_TRUE(f.load(mesh, assemble(sample_mesh())));
    // Renamed after the load: the surface map keeps a pointer, so the save has to pick up the new
    // name, not the one that was read.
    f.object.surfaces()[0]->name() = "granite_S";
    mesh_chunks expected = sample_mesh();
    set_chunk(expected, mesh_chunk_sfaces, chunk_builder().u16(1).str("granite_S").u32(3).u32(0).u32(1).u32(2));
    EXPECT_EQ(saved(mesh), assemble(expected));
}

TEST(mesh, smoothing_groups_are_optional)
{
    mesh_chunks chunks = sample_mesh();
    remove_chunk(chunks, mesh_chunk_sgroups);
    mesh_fixture f;
    xr_mesh mesh;
    ASSERT_TRUE(f.load(mesh, assemble(chunks)));
    EXPECT_TRUE(mesh.sgroups().empty());
    // A mesh without groups saves no smoothing group chunk at all, not an empty one, so the
    // expected bytes are those of the shortened list.
    EXPECT_EQ(saved(mesh), assemble(chunks));
}

TEST(mesh, smoothing_groups_must_cover_every_face)
{
    stderr_capture quiet;
    // One group too few and one too many for the three faces; a longer chunk is refused just as a
    // shorter one is.
    for (size_t groups : {2u, 4u}) {
        mesh_chunks chunks = sample_mesh();
        chunk_builder b;
        for (size_t i = 0; i != groups; ++i)
            b.u32(0);
        set_chunk(chunks, mesh_chunk_sgroups, b);
        mesh_fixture f;
        xr_mesh mesh;
        EXPECT_FALSE(f.load(mesh, assemble(chunks))) << groups;
    }
}

TEST(mesh, face_corners_must_be_in_range)
{
    stderr_capture quiet;
    // Index 3 is the last valid one and 4 the first past the end, tried for the point and the
    // reference separately. The largest 32-bit value would pass as -1 in a signed comparison with
    // 4.
    struct row {
        uint32_t point;
        uint32_t ref;
        bool loads;
    };
    // Corner 1 of face 0; the sample has 4 points and 4 reference lists.
    for (const row& r :
         {row{3, 1, true}, row{4, 1, false}, row{1, 3, true}, row{1, 4, false}, row{0xffffffffu, 1, false}}) {
        mesh_chunks chunks = sample_mesh();
        set_chunk(chunks, mesh_chunk_faces,
                  chunk_builder()
                      .u32(3)
                      .u32(0)
                      .u32(0)
                      .u32(r.point)
                      .u32(r.ref)
                      .u32(2)
                      .u32(2)
                      .u32(1)
                      .u32(1)
                      .u32(3)
                      .u32(3)
                      .u32(2)
                      .u32(2)
                      .u32(0)
                      .u32(0)
                      .u32(2)
                      .u32(2)
                      .u32(3)
                      .u32(3));
        mesh_fixture f;
        xr_mesh mesh;
        EXPECT_EQ(f.load(mesh, assemble(chunks)), r.loads) << r.point << " " << r.ref;
    }
}

TEST(mesh, vertex_map_classes_by_header)
{
    stderr_capture quiet;
    // The class that the three header bytes select; none means that the load must fail.
    enum kind { uv, face_uv, weight, none };
    struct row {
        uint8_t dimension, discontinuous, type;
        kind expected;
    };
    // Of the dimension and type the low two bits count, of the discontinuous byte the lowest one.
    // So 6, 2, 4 reads as 2, 0, 0, a plain map, and 0xfe, 0xff, 0xfc as 2, 1, 0, a per-face map.
    const row rows[] = {
        {2, 0, 0, uv},
        {2, 1, 0, face_uv},
        {1, 0, 1, weight},
        {1, 1, 1, weight},  // the discontinuous bit of a weight map is not looked at
        {6, 2, 4, uv},      // only the low bits count
        {0xfe, 0xff, 0xfc, face_uv},
        {3, 0, 0, none},
        {2, 0, 1, none},
        {1, 0, 0, none},
        {2, 0, 2, none},
    };
    for (const row& r : rows) {
        chunk_builder map;
        map.u32(1).str("map").u8(r.dimension).u8(r.discontinuous).u8(r.type);
        // A weight entry is one float and a texture coordinate entry two. The point indices 1 and
        // 3 follow the values in both cases.
        if (r.expected == weight)
            map.u32(2).f32(0.25f).f32(0.75f).u32(1).u32(3);
        else
            map.u32(2).vec2(0.5f, 0.25f).vec2(1, 0).u32(1).u32(3);
        // A per-face map has a third array with one face for each entry, after the point indices.
        if (r.expected == face_uv)
            map.u32(0).u32(2);
        mesh_chunks chunks = sample_mesh();
        set_chunk(chunks, mesh_chunk_vmrefs, empty_reference_lists());
        set_chunk(chunks, mesh_chunk_vmaps_2, map);
        mesh_fixture f;
        xr_mesh mesh;
        const bool loaded = f.load(mesh, assemble(chunks));
        SCOPED_TRACE(testing::Message() << int(r.dimension) << "," << int(r.discontinuous) << "," << int(r.type));
        if (r.expected == none) {
            EXPECT_FALSE(loaded);
            continue;
        }
        ASSERT_TRUE(loaded);
        ASSERT_EQ(mesh.vmaps().size(), 1u);
        const xr_vmap* vmap = mesh.vmaps()[0].get();
        EXPECT_EQ(vmap->name(), "map");
        EXPECT_EQ(vmap->vertices(), (std::vector<u32>{1, 3}));
        if (r.expected == weight) {
            auto* w = dynamic_cast<const xr_weight_vmap*>(vmap);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->type(), 1);
            EXPECT_EQ(w->weights(), (std::vector<f32>{0.25f, 0.75f}));
        } else {
            auto* u = dynamic_cast<const xr_uv_vmap*>(vmap);
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->type(), 0);
            EXPECT_EQ(u->uvs()[0], (xr_vector2{0.5f, 0.25f}));
            auto* fu = dynamic_cast<const xr_face_uv_vmap*>(vmap);
            EXPECT_EQ(fu != nullptr, r.expected == face_uv);
            if (fu) {
                EXPECT_EQ(fu->faces(), (std::vector<u32>{0, 2}));
            }
        }
        // Written back with the header of its class.
        chunk_builder canonical;
        // The header comes from the class, not from the bytes read: 1, 1, 1 is saved as 1, 0, 1,
        // and 0xfe, 0xff, 0xfc as 2, 1, 0.
        canonical.u32(1).str("map");
        if (r.expected == weight)
            canonical.u8(1).u8(0).u8(1).u32(2).f32(0.25f).f32(0.75f).u32(1).u32(3);
        else
            canonical.u8(2).u8(r.expected == face_uv).u8(0).u32(2).vec2(0.5f, 0.25f).vec2(1, 0).u32(1).u32(3);
        if (r.expected == face_uv)
            canonical.u32(0).u32(2);
        set_chunk(chunks, mesh_chunk_vmaps_2, canonical);
        EXPECT_EQ(saved(mesh), assemble(chunks));
    }
}

TEST(mesh, older_vertex_map_forms_are_written_in_the_current_form)
{
    struct row {
        uint32_t id;
        chunk_builder maps;
    };
    // The first row's form has two header bytes, dimension and type, and no discontinuous byte.
    // The second row's has no header, so its entries are all coordinate pairs: "bone" loads as a
    // weight map from the first row but as a texture coordinate map from the second.
    row rows[] = {
        {mesh_chunk_vmaps_1, chunk_builder()
                                 .u32(2)
                                 .str("Texture")
                                 .u8(2)
                                 .u8(0)
                                 .u32(1)
                                 .vec2(0.5f, 0.5f)
                                 .u32(2)
                                 .str("bone")
                                 .u8(1)
                                 .u8(1)
                                 .u32(1)
                                 .f32(1)
                                 .u32(2)},
        {mesh_chunk_vmaps_0,
         chunk_builder().u32(2).str("Texture").u32(1).vec2(0.5f, 0.5f).u32(2).str("bone").u32(1).vec2(1, 0).u32(2)},
    };
    chunk_builder current_1, current_0;
    current_1.u32(2)
        .str("Texture")
        .u8(2)
        .u8(0)
        .u8(0)
        .u32(1)
        .vec2(0.5f, 0.5f)
        .u32(2)
        .str("bone")
        .u8(1)
        .u8(0)
        .u8(1)
        .u32(1)
        .f32(1)
        .u32(2);
    current_0.u32(2)
        .str("Texture")
        .u8(2)
        .u8(0)
        .u8(0)
        .u32(1)
        .vec2(0.5f, 0.5f)
        .u32(2)
        .str("bone")
        .u8(2)
        .u8(0)
        .u8(0)
        .u32(1)
        .vec2(1, 0)
        .u32(2);
    // In the order of rows: entry i is what rows[i] has to be saved as.
    const chunk_builder* expected[] = {&current_1, &current_0};
    for (size_t i = 0; i != 2; ++i) {
        mesh_chunks chunks = sample_mesh();
        set_chunk(chunks, mesh_chunk_vmrefs, empty_reference_lists());
        // The current chunk has to go, because the loader prefers it and would leave the older one
        // appended next unread.
        remove_chunk(chunks, mesh_chunk_vmaps_2);
        chunks.push_back({rows[i].id, rows[i].maps.bytes()});
        mesh_fixture f;
        xr_mesh mesh;
        ASSERT_TRUE(f.load(mesh, assemble(chunks))) << i;
        mesh_chunks canonical = sample_mesh();
        set_chunk(canonical, mesh_chunk_vmrefs, empty_reference_lists());
        set_chunk(canonical, mesh_chunk_vmaps_2, *expected[i]);
        EXPECT_EQ(saved(mesh), assemble(canonical)) << i;
    }
}

TEST(mesh, second_form_vertex_maps_with_or_without_point_indices)
{
    // Older editors write the second form without the point-index arrays: entry i belongs to
    // point i. The layout that takes up the chunk exactly is the one read.
    struct row {
        // Names the case in the trace of a failed check.
        const char* what;
        chunk_builder maps;
        bool loads;
        // The point indices expected after the load, whether read from the chunk or filled in as
        // 0, 1, 2 and so on. They stay empty in the rows that must fail, where they are not looked
        // at.
        std::vector<u32> texture_points, bone_points;
        const char* why = nullptr;  // the reason of a failure
    };
    // Without indices, the three pairs of "Texture" take 24 bytes; reading 12 more as indices
    // would eat into "bone", so only the layout without them fits. The last row has two pairs but
    // one index: 4 bytes short with indices, 4 bytes left over without.
    row rows[] = {
        {"with point indices",
         chunk_builder()
             .u32(2)
             .str("Texture")
             .u8(2)
             .u8(0)
             .u32(2)
             .vec2(0.5f, 0.5f)
             .vec2(1, 1)
             .u32(3)
             .u32(1)
             .str("bone")
             .u8(1)
             .u8(1)
             .u32(1)
             .f32(1)
             .u32(2),
         true,
         {3, 1},
         {2}},
        {"without point indices",
         chunk_builder()
             .u32(2)
             .str("Texture")
             .u8(2)
             .u8(0)
             .u32(3)
             .vec2(0.5f, 0.5f)
             .vec2(1, 1)
             .vec2(0, 1)
             .str("bone")
             .u8(1)
             .u8(1)
             .u32(2)
             .f32(1)
             .f32(0.5f),
         true,
         {0, 1, 2},
         {0, 1}},
        {"maps without entries read the same either way",
         chunk_builder().u32(2).str("Texture").u8(2).u8(0).u32(0).str("bone").u8(1).u8(1).u32(0),
         true,
         {},
         {}},
        {"a byte too many for either layout",
         chunk_builder()
             .u32(2)
             .str("Texture")
             .u8(2)
             .u8(0)
             .u32(1)
             .vec2(0.5f, 0.5f)
             .u32(2)
             .str("bone")
             .u8(1)
             .u8(1)
             .u32(1)
             .f32(1)
             .u32(2)
             .u8(0),
         false,
         {},
         {},
         "the vertex maps fill their chunk neither with nor without point indices"},
        {"a byte too few for either layout",
         chunk_builder().u32(1).str("Texture").u8(2).u8(0).u32(2).vec2(0.5f, 0.5f).vec2(1, 1).u32(3),
         false,
         {},
         {},
         "a count of 2 runs past the chunk"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mesh_chunks chunks = sample_mesh();
        set_chunk(chunks, mesh_chunk_vmrefs, empty_reference_lists());
        remove_chunk(chunks, mesh_chunk_vmaps_2);
        chunks.push_back({mesh_chunk_vmaps_1, r.maps.bytes()});
        mesh_fixture f;
        xr_mesh mesh;
        // A new capture for each row, so the messages searched below can only come from this load.
        stderr_capture log;
        ASSERT_EQ(f.load(mesh, assemble(chunks)), r.loads) << log.text();
        if (!r.loads) {
            // The message has to name the chunk of the second form, which is the one the test put
            // in.
            EXPECT_NE(log.text().find(std::string("0x1011 at offset ")), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(r.why), std::string::npos) << log.text();
            continue;
        }
        ASSERT_EQ(mesh.vmaps().size(), 2u);
        auto* texture = dynamic_cast<const xr_uv_vmap*>(mesh.vmaps()[0].get());
        auto* bone = dynamic_cast<const xr_weight_vmap*>(mesh.vmaps()[1].get());
        ASSERT_TRUE(texture && bone);
        EXPECT_EQ(texture->vertices(), r.texture_points);
        // Values and point indices are parallel arrays, so a map with filled-in indices must have
        // one for each value as well.
        EXPECT_EQ(texture->uvs().size(), r.texture_points.size());
        EXPECT_EQ(bone->vertices(), r.bone_points);
        EXPECT_EQ(bone->weights().size(), r.bone_points.size());
        // Saved in the current form with the arrays, it reads back the same.
        std::vector<uint8_t> once = saved(mesh);
        // The first save has already turned the maps into the current form, so loading and saving
        // once more must change nothing.
        xr_mesh back;
        ASSERT_TRUE(f.load(back, once));
        EXPECT_EQ(saved(back), once);
    }
}

TEST(mesh, current_vertex_maps_win_over_older_forms)
{
    mesh_chunks chunks = sample_mesh();
    // Both older chunks are valid but hold no maps. Had either of them replaced the current chunk,
    // the mesh would end up with none instead of one.
    chunks.push_back({mesh_chunk_vmaps_1, chunk_builder().u32(0).bytes()});
    chunks.push_back({mesh_chunk_vmaps_0, chunk_builder().u32(0).bytes()});
    mesh_fixture f;
    xr_mesh mesh;
    ASSERT_TRUE(f.load(mesh, assemble(chunks)));
    EXPECT_EQ(mesh.vmaps().size(), 1u);
}

TEST(mesh, required_chunks)
{
    stderr_capture quiet;
    // Each pass drops one chunk from an otherwise complete sample, so the missing chunk is the
    // sole reason for the failure.
    for (uint32_t id : {mesh_chunk_version, mesh_chunk_mesh_name, mesh_chunk_bbox, mesh_chunk_flags, mesh_chunk_points,
                        mesh_chunk_faces, mesh_chunk_vmrefs, mesh_chunk_sfaces, mesh_chunk_vmaps_2}) {
        mesh_chunks chunks = sample_mesh();
        remove_chunk(chunks, id);
        mesh_fixture f;
        xr_mesh mesh;
        EXPECT_FALSE(f.load(mesh, assemble(chunks))) << std::hex << id;
    }
    mesh_chunks chunks = sample_mesh();
    // The options may be missing: the load goes through, and the captured output must hold the
    // report of an unexpected path.
    remove_chunk(chunks, mesh_chunk_options);
    mesh_fixture f;
    xr_mesh mesh;
    EXPECT_TRUE(f.load(mesh, assemble(chunks)));
    EXPECT_NE(quiet.text().find("[bug] unexpected code path"), std::string::npos);
}

TEST(mesh, version_must_be_17)
{
    stderr_capture quiet;
    // The values on both sides of 17, which rule out a check for "at least" or "at most", and
    // zero.
    for (uint16_t version : {16, 18, 0}) {
        mesh_chunks chunks = sample_mesh();
        set_chunk(chunks, mesh_chunk_version, chunk_builder().u16(version));
        mesh_fixture f;
        xr_mesh mesh;
        EXPECT_FALSE(f.load(mesh, assemble(chunks))) << version;
    }
}

TEST(mesh, reference_lists_hold_five_pairs_at_most)
{
    stderr_capture quiet;
    for (uint8_t pairs : {5, 6, 255}) {
        chunk_builder refs;
        refs.u32(4);
        for (uint32_t i = 0; i != 4; ++i) {
            // Only list 2 changes its length. Its pairs are all written out and name a valid
            // entry, so 6 and 255 fail for the count itself and not for missing data.
            refs.u8(i == 2 ? pairs : 1);
            // k is a byte like pairs: with 255 pairs the loop ends at 255, before k could wrap to
            // 0.
            for (uint8_t k = 0; k != (i == 2 ? pairs : 1); ++k)
                refs.u32(0).u32(i);
        }
        mesh_chunks chunks = sample_mesh();
        set_chunk(chunks, mesh_chunk_vmrefs, refs);
        mesh_fixture f;
        xr_mesh mesh;
        const bool loaded = f.load(mesh, assemble(chunks));
        EXPECT_EQ(loaded, pairs <= 5) << int(pairs);
        if (loaded) {
            EXPECT_EQ(mesh.vmrefs()[2].count, pairs);
        }
    }
}

TEST(mesh, references_past_the_mesh_fail_the_load)
{
    struct expected {
        const char* place;  // the chunk path of the "bad file" line
        const char* why;
    };
    // One row per file of mesh_reference_object_files, in the same order; null marks the file that
    // loads. The path runs from the object's chunk through the mesh list and the mesh's index to
    // the mesh chunk that holds the bad reference. "Point 4 of 4" means index 4 where 0 to 3
    // exist.
    const expected rows[] = {
        {nullptr, nullptr},
        {"chunk 0x7777 > 0x0910 > 0 > 0x1009 at offset ", "the faces of surface \"stone_S\" name face 10 of 3"},
        {"chunk 0x7777 > 0x0910 > 0 > 0x1008 at offset ",
         "reference list 2 names entry 99 of vertex map \"Texture\", which has 4"},
        {"chunk 0x7777 > 0x0910 > 0 > 0x1008 at offset ", "reference list 3 names vertex map 5 of 2"},
        {"chunk 0x7777 > 0x0910 > 0 > 0x1012 at offset ", "vertex map \"Texture\" names point 9 of 4"},
        {"chunk 0x7777 > 0x0910 > 0 > 0x1012 at offset ", "vertex map \"Texture\" names face 7 of 3"},
        {"chunk 0x7777 > 0x0910 > 0 > 0x1006 at offset ", "face 2 names point 4 of 4"},
    };
    const std::vector<named_file> files = mesh_reference_object_files();
    // Guards the lookup rows[i] below: a file added without its row stops the test here.
    ASSERT_EQ(files.size(), std::size(rows));
    for (size_t i = 0; i != files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const std::vector<uint8_t>& bytes = files[i].bytes;
        xr_reader r(bytes.data(), bytes.size());
        xr_object object;
        stderr_capture log;
        const bool loaded = object.load_object_file(r);
        if (!rows[i].place) {
            ASSERT_TRUE(loaded) << log.text();
            ASSERT_EQ(object.meshes().size(), 1u);
            continue;
        }
        EXPECT_FALSE(loaded);
        // A mesh that fails part way must not stay behind in the object.
        EXPECT_TRUE(object.meshes().empty());
        EXPECT_NE(log.text().find("[bug] assertion failed at source/brakka/object/xr_mesh.cpp:"), std::string::npos)
            << log.text();
        // The path ends just before the offset, whose value is not compared. The reason is then
        // searched for from this line on, with its leading colon and closing newline, so that it
        // has to match in full.
        const size_t line = log.text().find(std::string("bad file: ") + rows[i].place);
        ASSERT_NE(line, std::string::npos) << log.text();
        EXPECT_NE(log.text().find(std::string(": ") + rows[i].why + "\n", line), std::string::npos) << log.text();
    }
}

TEST(mesh, surface_map_must_name_a_surface_of_the_object)
{
    stderr_capture quiet;
    mesh_chunks chunks = sample_mesh();
    // Differs from the object's "stone_S" only in the case of one letter: names are matched
    // exactly.
    set_chunk(chunks, mesh_chunk_sfaces, chunk_builder().u16(1).str("Stone_S").u32(3).u32(0).u32(1).u32(2));
    mesh_fixture f;
    xr_mesh mesh;
    EXPECT_FALSE(f.load(mesh, assemble(chunks)));
}

TEST(mesh, counts_beyond_the_data_fail_before_allocating)
{
    stderr_capture quiet;
    const uint32_t huge = 0xffffffffu;
    struct row {
        uint32_t id;
        chunk_builder payload;
    };
    // Some counts are huge and others just one step beyond the data: five points with bytes for
    // four, a face with five of its six numbers, a list with three of the four numbers of its two
    // pairs. In the last row, 0x20000000 entries of 8 bytes (a weight and a point index) make 2^32
    // bytes, which would wrap to 0 in 32 bits and pass as fitting.
    row rows[] = {
        {mesh_chunk_points, chunk_builder().u32(huge).vec3(0, 0, 0)},
        {mesh_chunk_points, chunk_builder().u32(5).vec3(0, 0, 0).vec3(0, 0, 0).vec3(0, 0, 0).vec3(0, 0, 0)},
        {mesh_chunk_faces, chunk_builder().u32(huge).u32(0)},
        {mesh_chunk_faces, chunk_builder().u32(1).u32(0).u32(0).u32(1).u32(1).u32(2)},
        {mesh_chunk_vmrefs, chunk_builder().u32(huge).u8(0)},
        {mesh_chunk_vmrefs, chunk_builder().u32(1).u8(2).u32(0).u32(0).u32(0)},
        {mesh_chunk_sfaces, chunk_builder().u16(0xffff).str("stone_S").u32(0)},
        {mesh_chunk_sfaces, chunk_builder().u16(1).str("stone_S").u32(huge).u32(0)},
        {mesh_chunk_vmaps_2, chunk_builder().u32(huge).str("a")},
        {mesh_chunk_vmaps_2, chunk_builder().u32(1).str("a").u8(2).u8(0).u8(0).u32(huge).vec2(0, 0)},
        {mesh_chunk_vmaps_2, chunk_builder().u32(1).str("a").u8(2).u8(1).u8(0).u32(1).vec2(0, 0).u32(0)},
        {mesh_chunk_vmaps_2, chunk_builder().u32(1).str("a").u8(1).u8(0).u8(1).u32(0x20000000).f32(0)},
    };
    for (size_t i = 0; i != std::size(rows); ++i) {
        mesh_chunks chunks = sample_mesh();
        set_chunk(chunks, rows[i].id, rows[i].payload);
        mesh_fixture f;
        xr_mesh mesh;
        EXPECT_FALSE(f.load(mesh, assemble(chunks))) << i;
    }
}

TEST(mesh, compressed_plain_chunk_fails)
{
    stderr_capture quiet;
    mesh_chunks chunks = sample_mesh();
    // Put together by hand, because assemble writes plain chunks only. The points are the sample's
    // own, so nothing but the compression can make the load fail.
    chunk_builder b;
    for (const mesh_chunk& c : chunks) {
        if (c.id == mesh_chunk_points)
            b.compressed_chunk(c.id, c.payload);
        else
            b.chunk(c.id, c.payload);
    }
    mesh_fixture f;
    xr_mesh mesh;
    EXPECT_FALSE(f.load(mesh, b.bytes()));
    EXPECT_NE(quiet.text().find("[bug] assertion failed"), std::string::npos);
}

TEST(mesh, empty_mesh_save)
{
    xr_mesh mesh;
    // With no points this gives a box of zeros, which the expected bytes below contain.
    mesh.calculate_bbox();
    chunk_builder expected;
    expected.chunk(mesh_chunk_version, chunk_builder().u16(17));
    expected.chunk(mesh_chunk_mesh_name, chunk_builder().str(""));
    expected.chunk(mesh_chunk_bbox, chunk_builder().vec3(0, 0, 0).vec3(0, 0, 0));
    expected.chunk(mesh_chunk_flags, chunk_builder().u8(1));
    expected.chunk(mesh_chunk_options, chunk_builder().u32(0).u32(0));
    expected.chunk(mesh_chunk_points, chunk_builder().u32(0));
    expected.chunk(mesh_chunk_faces, chunk_builder().u32(0));
    expected.chunk(mesh_chunk_vmrefs, chunk_builder().u32(0));
    // The count of surface maps has 16 bits, unlike the 32-bit counts around it. No smoothing
    // group chunk is expected, since the mesh has no groups.
    expected.chunk(mesh_chunk_sfaces, chunk_builder().u16(0));
    expected.chunk(mesh_chunk_vmaps_2, chunk_builder().u32(0));
    EXPECT_EQ(saved(mesh), expected.bytes());

    // And it loads back.
    mesh_fixture f;
    xr_mesh again;
    ASSERT_TRUE(f.load(again, expected.bytes()));
    EXPECT_EQ(saved(again), expected.bytes());
}

TEST(mesh, more_surface_maps_than_the_file_counts_are_cut_at_65535)
{
    // The file counts surface maps in 16 bits; saving more must not end the host.
    struct count_case {
        size_t maps;
        bool logged;
    };
    // The largest count that fits, the first that does not, and one well past it. Cut to 16 bits
    // without a limit, 65536 would be written as 0 and 70000 as 4464, while the data of all the
    // maps followed.
    const count_case cases[] = {{65535, false}, {65536, true}, {70000, true}};
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.maps);
        mesh_fixture f;
        xr_mesh mesh;
        mesh.name() = "big";
        for (size_t i = 0; i != c.maps; ++i) {
            auto map = std::make_unique<xr_surfmap>();
            // All maps share the fixture's one surface and have no faces, which is enough for them
            // to be saved and found again by name.
            map->surface = f.object.surfaces().front().get();
            mesh.surfmaps().push_back(std::move(map));
        }
        stderr_capture capture;
        const std::vector<uint8_t> bytes = saved(mesh);
        const std::string line =
            "xr_mesh: only the first 65535 of " + std::to_string(c.maps) + " surface maps of mesh big saved\n";
        // Compared before the load below, so the text is that of the save alone; at exactly 65535
        // maps nothing may be printed.
        EXPECT_EQ(capture.text(), c.logged ? line : "");
        xr_mesh back;
        ASSERT_TRUE(f.load(back, bytes));
        EXPECT_EQ(back.surfmaps().size(), 65535u);
        EXPECT_EQ(saved(back), bytes);
    }
}

TEST(mesh, bounding_box)
{
    xr_mesh mesh;
    // Leftover values that the calculation must throw away, even when there are no points to
    // replace them.
    mesh.bbox().min = {5, 5, 5};
    mesh.calculate_bbox();
    EXPECT_EQ(mesh.bbox(), xr_aabb());

    // A single point is both corners of its box. A box grown from the origin would give a minimum
    // of (0, -2, 0) and a maximum of (1, 0, 3) instead.
    mesh.points() = {{1, -2, 3}};
    mesh.calculate_bbox();
    EXPECT_EQ(mesh.bbox().min, (xr_vector3{1, -2, 3}));
    EXPECT_EQ(mesh.bbox().max, (xr_vector3{1, -2, 3}));

    // Each axis is taken on its own: the minimum (-4, -2, 0.5) mixes two of the points and is not
    // itself one of them.
    mesh.points() = {{1, -2, 3}, {-4, 5, 0.5f}, {0, 0, 9}};
    mesh.calculate_bbox();
    EXPECT_EQ(mesh.bbox().min, (xr_vector3{-4, -2, 0.5f}));
    EXPECT_EQ(mesh.bbox().max, (xr_vector3{1, 5, 9}));
}

TEST(vmap, append_and_reserve)
{
    xr_face_uv_vmap face_uv("Texture");
    face_uv.reserve(8);
    EXPECT_GE(face_uv.faces().capacity(), 8u);
    EXPECT_GE(face_uv.uvs().capacity(), 8u);
    EXPECT_GE(face_uv.vertices().capacity(), 8u);
    // Takes the point, the coordinates and the face, and returns the index of the new entry, which
    // is what a reference pair stores beside the map's number.
    EXPECT_EQ(face_uv.add_uv(4, {0.5f, 0.25f}, 7), 0u);
    EXPECT_EQ(face_uv.add_uv(5, {1, 0}, 9), 1u);
    EXPECT_EQ(face_uv.vertices(), (std::vector<u32>{4, 5}));
    EXPECT_EQ(face_uv.faces(), (std::vector<u32>{7, 9}));

    xr_weight_vmap weights("bip01");
    EXPECT_EQ(weights.add_weight(3, 0.5f), 0u);
    xr_memory_writer w;
    weights.save(w);
    // A map saves itself from the header on, without its name; in a mesh chunk the name stands in
    // front of these bytes. The weight comes before the point index, although add_weight takes the
    // point first.
    EXPECT_EQ(w.data(), chunk_builder().u8(1).u8(0).u8(1).u32(1).f32(0.5f).u32(3).bytes());

    xr_memory_writer w2;
    face_uv.save(w2);
    // The arrays follow one another whole: both coordinates, then points 4 and 5, then faces 7 and
    // 9, not entry by entry.
    EXPECT_EQ(
        w2.data(),
        chunk_builder().u8(2).u8(1).u8(0).u32(2).vec2(0.5f, 0.25f).vec2(1, 0).u32(4).u32(5).u32(7).u32(9).bytes());
}

TEST(vmref, sixth_pair_is_a_fault)
{
    xr_vmref ref;
    // Fills the list to its capacity of five, which is still allowed; the next pair is the first
    // one too many.
    for (u32 i = 0; i != xr_vmref::capacity; ++i)
        ref.push_back(i, i);
    EXPECT_EQ(ref.size(), 5u);
    // A list filled in code has no load to fail, so the sixth pair ends the process. The death
    // test runs the call in a child process, and the brackets are escaped because the text is a
    // regular expression.
    EXPECT_DEATH(ref.push_back(5, 5), "\\[bug\\] assertion failed");
}

}  // namespace
}  // namespace brakka
