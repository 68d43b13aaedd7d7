// OGF v3 models: every model type, the progressive map, linked children, the three IK forms and
// the bind-pose conversion, rigid-skeleton vertices, both motion-parameter forms, both track
// forms, partitions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "chunk_builder.h"
#include "file_bytes.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_ogf_v3.h"
#include "xr_reader.h"

namespace brakka {
namespace {

// Loads with the log caught; the text is kept for the test to look at.
std::unique_ptr<xr_ogf> load_quietly(const std::vector<uint8_t>& bytes, std::string* log = nullptr)
{
    // A test that only needs to know whether the load failed passes no log. The text is taken
    // after the load is over and while the capture still exists; a log passed in is replaced, not
    // added to, so one string can serve several loads in a row.
    stderr_capture capture;
    std::unique_ptr<xr_ogf> model = load_bytes(bytes);
    if (log)
        *log = capture.text();
    return model;
}

// The cast is to a reference, so a model of another class throws std::bad_cast and the test fails
// at once. The pointer must not be null, hence the ASSERT_TRUE(model) that comes before each use.
xr_ogf_v3& v3(const std::unique_ptr<xr_ogf>& model)
{
    return dynamic_cast<xr_ogf_v3&>(*model);
}

// The first three vertices of a grid, enough for one triangle. Both bone slots get the same bone,
// so a format with two links names no bone but the one asked for.
std::vector<ogf_vertex> three_vertices(uint32_t bone = 0)
{
    std::vector<ogf_vertex> vertices = grid_vertices(1, 0);
    vertices.resize(3);
    for (ogf_vertex& v : vertices)
        v.bones[0] = v.bones[1] = bone;
    return vertices;
}

// Writes the header and the box, which the models here have whatever their type. A test that
// leaves the box out or stores it in another form writes the two chunks by hand.
void put_base(chunk_builder& b, uint8_t type)
{
    b.chunk(ogf_chunk_header, ogf3_header_payload(type, 9));
    b.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
}

// One triangle with vertices and indices of the model's own. The format matters for the skinned
// types, which refuse vertices without bones.
void put_geometry(chunk_builder& b, uint32_t format = vf_static)
{
    b.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(format, three_vertices()));
    b.chunk(ogf3_chunk_indices, ogf4_indices_payload({0, 1, 2}));
}

// A reference into a container is three numbers, here three in a row: first = 4 writes 4, 5, 6. As
// they differ, a mixed-up order would be seen.
void put_ref(chunk_builder& b, uint32_t id, uint32_t first)
{
    b.open(id).u32(first).u32(first + 1).u32(first + 2).close();
}

// Puts whole models into chunk id as sub-chunks numbered from 0; the children are expected back in
// the order of these numbers.
void put_embedded(chunk_builder& b, uint32_t id, const std::vector<chunk_builder>& models)
{
    b.open(id);
    for (size_t i = 0; i != models.size(); ++i)
        b.chunk(uint32_t(i), models[i]);
    b.close();
}

// A complete model with header and geometry, whose texture name, child, is what the tests know it
// by.
chunk_builder plain_child(uint32_t format = vf_static, uint32_t bone = 0)
{
    return ogf3_child_model(format, three_vertices(bone), {0, 1, 2}, "child");
}

// The tolerance is absolute, which suits the small numbers compared here. A NaN on either side
// gives false, so it can't pass as a match.
bool near(float a, float b, float tolerance = 1e-5f)
{
    return std::fabs(a - b) <= tolerance;
}

// The sample static model ------------------------------------------------------------------------

TEST(ogf_v3, static_sample_reads_every_base_chunk)
{
    std::unique_ptr<xr_ogf> model = load_bytes(sample_ogf3_static());
    ASSERT_TRUE(model);
    xr_ogf_v3& m = v3(model);
    EXPECT_EQ(m.version(), 3u);
    EXPECT_EQ(m.model_type(), mt3_plain);
    EXPECT_EQ(m.texture(), "wood\\wood_board");
    EXPECT_EQ(m.shader(), "default");
    EXPECT_EQ(m.texture_id(), 7u);
    EXPECT_EQ(m.shader_id(), 7u);
    EXPECT_EQ(m.bbox().min.y, -2.0f);
    EXPECT_EQ(m.bbox().max.z, 3.0f);
    EXPECT_EQ(m.bsphere().radius, 4.0f);
    EXPECT_EQ(m.vb().size(), 9u);
    EXPECT_EQ(m.vb().signature(), 0x07u);
    // The colour-coded normal replaces the stored one: 255 is about 1, 0 about -1.
    EXPECT_TRUE(near(m.vb().normals()[0].y, 1.0f, 1e-6f));
    EXPECT_TRUE(near(m.vb().normals()[0].z, -1.0f, 1e-6f));
    EXPECT_EQ(m.ib().size(), 12u);
    // ib() gives the index list in use. Without a progressive map that is the stored list itself
    // and not a copy, which is why the addresses are compared.
    EXPECT_EQ(&m.ib(), &m.indices());
    // loaded_chunks() has one bit for each chunk id, so the shifts are the ids found in the
    // sample: 1, 2, 6, 7, 8 and 11. As the whole word is compared, a bit for any other chunk would
    // fail the test.
    EXPECT_EQ(m.loaded_chunks(), (1u << 1) | (1u << 2) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 11));
    EXPECT_FALSE(m.hierarchical() || m.skeletal() || m.animated() || m.progressive() || m.has_description());
    EXPECT_EQ(m.flags(), 0u);
    // The sample was loaded from memory without a name, so there is no path to report.
    EXPECT_TRUE(m.path().empty());
}

TEST(ogf_v3, texture_ids_win_over_texture_names_and_description_fills_the_revision)
{
    chunk_builder b;
    put_base(b, mt3_plain);
    // Ids and names are both in the file. The ids are taken and the names left aside, which is why
    // texture() is empty below although the file holds tex.
    b.open(ogf3_chunk_texture_ids).u32(11).u32(12).close();
    b.chunk(ogf3_chunk_texture, ogf_texture_payload("tex", "shader"));
    b.chunk(ogf3_chunk_description, ogf4_description_payload({}));
    put_geometry(b);
    std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
    ASSERT_TRUE(model);
    xr_ogf_v3& m = v3(model);
    EXPECT_EQ(m.texture_id(), 11u);
    EXPECT_EQ(m.shader_id(), 12u);
    EXPECT_TRUE(m.texture().empty());
    EXPECT_EQ(m.source_name(), "source.object");
    EXPECT_EQ(m.build_name(), "builder");
    EXPECT_EQ(m.build_time(), 1000u);
    // The revision has no chunk of its own here: its owner is the creator given in the
    // description, and its time the description's time of modification.
    EXPECT_EQ(m.revision().owner_name, "creator");
    EXPECT_EQ(m.revision().modified_time, 3000u);
    // A v3 model never has a description, whatever its chunks.
    EXPECT_FALSE(m.has_description());
}

TEST(ogf_v3, clear_keeps_version_and_type)
{
    // A progressive model has more to lose than a plain one: besides vertices and indices it holds
    // the vertex splits and a rebuilt index list, which clear() must empty too. The bits of the
    // loaded chunks go with the data, so loaded() can't claim chunks that are gone.
    std::unique_ptr<xr_ogf> model = load_bytes(sample_ogf3_progressive());
    ASSERT_TRUE(model);
    model->clear();
    EXPECT_EQ(model->version(), 3u);
    EXPECT_EQ(model->model_type(), mt3_progressive);
    EXPECT_EQ(model->loaded_chunks(), 0u);
    EXPECT_TRUE(v3(model).vertex_splits().empty());
    EXPECT_TRUE(model->ib().empty());
    EXPECT_TRUE(model->vb().empty());
}

// Model types -------------------------------------------------------------------------------------

struct type_case {
    // One model file and what must come of it. For a file that loads, the flags and the four
    // predicates are compared; for one that fails, only the text in failure is, so the last five
    // values of such a row have no effect.
    const char* what;
    uint8_t type;
    std::function<void(chunk_builder&)> chunks;  // after the header and the box
    bool loads;
    const char* failure;  // the check's line, for files that fail
    u32 flags;
    bool hierarchical, skeletal, animated, progressive;
};

TEST(ogf_v3, every_model_type_reads_its_chunks)
{
    // Good files stand beside files of the same type with a chunk missing or unsuitable. The text
    // in the log tells the faults apart: a progressive model without its map ends in an unexpected
    // code path, one with static vertices in a skinned type in a failed assertion.
    const type_case cases[] = {
        {"plain", mt3_plain, [](chunk_builder& b) { put_geometry(b); }, true, "", 0, false, false, false, false},
        {"plain from container references", mt3_plain,
         [](chunk_builder& b) {
             // Plain geometry may lie in shared containers: with both references present the model
             // loads without vertices or indices of its own.
             put_ref(b, ogf3_chunk_vb_ref, 1);
             put_ref(b, ogf3_chunk_ib_ref, 4);
         },
         true, "", 0, false, false, false, false},
        {"plain without indices", mt3_plain,
         [](chunk_builder& b) { b.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(vf_static, three_vertices())); },
         false, "unexpected code path", 0, false, false, false, false},
        {"hierarchy of references", mt3_hierarchy,
         [](chunk_builder& b) { b.open(ogf3_chunk_child_refs).u32(2).u32(5).u32(6).close(); }, true, "", 0, true, false,
         false, false},
        {"hierarchy of embedded children", mt3_hierarchy,
         [](chunk_builder& b) {
             put_embedded(b, ogf3_chunk_children, {plain_child(), plain_child()});
         },
         true, "", 0, true, false, false, false},
        {"hierarchy without children", mt3_hierarchy, [](chunk_builder&) {}, false, "unexpected code path", 0, true,
         false, false, false},
        {"progressive", mt3_progressive,
         [](chunk_builder& b) {
             // Base vertices and splits together must make up the vertices of the model.
             // put_geometry writes three, so a base of 3 with no splits fits.
             put_geometry(b);
             b.chunk(ogf3_chunk_pmap, ogf3_pmap_payload(3, {}, {}));
         },
         true, "", 2, false, false, false, true},
        {"progressive without its map", mt3_progressive, [](chunk_builder& b) { put_geometry(b); }, false,
         "unexpected code path", 0, false, false, false, true},
        {"progressive skinned", mt3_progressive_skinned,
         [](chunk_builder& b) {
             // Vertices linked to one bone are what the skinned form asks for. The next row
             // differs from this one in the vertex format alone, so it is the format that makes it
             // fail.
             put_geometry(b, vf_1link);
             b.chunk(ogf3_chunk_pmap, ogf3_pmap_payload(3, {}, {}));
         },
         true, "", 2, false, false, false, true},
        {"progressive skinned of static vertices", mt3_progressive_skinned,
         [](chunk_builder& b) {
             put_geometry(b, vf_static);
             b.chunk(ogf3_chunk_pmap, ogf3_pmap_payload(3, {}, {}));
         },
         false, "assertion failed", 0, false, false, false, true},
        {"type 6 with chunk 15", mt3_unsupported_6, [](chunk_builder& b) { b.open(ogf3_chunk_dperf).u32(1).close(); },
         false, "unimplemented code path", 0, false, false, false, false},
        {"type 6 without chunk 15", mt3_unsupported_6, [](chunk_builder&) {}, false, "unexpected code path", 0, false,
         false, false, false},
        {"skinned", mt3_skinned, [](chunk_builder& b) { put_geometry(b, vf_2link); }, true, "", 0, false, false, false,
         false},
        {"skinned of static vertices", mt3_skinned, [](chunk_builder& b) { put_geometry(b, 0x152); }, false,
         "assertion failed", 0, false, false, false, false},
        {"skinned from a container reference", mt3_skinned,
         [](chunk_builder& b) {
             // The same two references that a plain model accepts. A skinned type needs vertices
             // of its own.
             put_ref(b, ogf3_chunk_vb_ref, 1);
             put_ref(b, ogf3_chunk_ib_ref, 4);
         },
         false, "assertion failed", 0, false, false, false, false},
        {"required geometry", mt3_required_geometry, [](chunk_builder& b) { put_geometry(b); }, true, "", 0, false,
         false, false, false},
        {"required geometry given by reference", mt3_required_geometry,
         [](chunk_builder& b) {
             // The indices are the model's own and only the vertices are given by reference, so it
             // is the vertex chunk whose absence fails the load.
             put_ref(b, ogf3_chunk_vb_ref, 1);
             b.chunk(ogf3_chunk_indices, ogf4_indices_payload({0, 1, 2}));
         },
         false, "unexpected code path", 0, false, false, false, false},
        {"base only", mt3_base_only, [](chunk_builder&) {}, true, "", 0, false, false, false, false},
        {"embedded LOD models", mt3_base_lods,
         [](chunk_builder& b) { put_embedded(b, ogf3_chunk_lods, {plain_child()}); }, true, "", 2, false, false, false,
         false},
        {"embedded LOD models missing", mt3_base_lods, [](chunk_builder&) {}, false, "unexpected code path", 0, false,
         false, false, false},
        {"LOD billboards", mt3_lod,
         [](chunk_builder& b) {
             // A list of 0 children is enough for the hierarchy. The faces are 8 * 112 = 896
             // bytes, filled with one value, as their content plays no part here.
             b.open(ogf3_chunk_child_refs).u32(0).close();
             b.open(ogf3_chunk_lod_faces).fill(8 * 112, 0x5a).close();
         },
         true, "", 20, true, false, false, false},
        {"LOD billboards without faces", mt3_lod,
         [](chunk_builder& b) { b.open(ogf3_chunk_child_refs).u32(0).close(); }, false, "unexpected code path", 0, true,
         false, false, false},
        {"LOD billboards with short faces", mt3_lod,
         [](chunk_builder& b) {
             // 895 bytes, one fewer than the faces take, so a check that the chunk merely exists
             // would not be enough.
             b.open(ogf3_chunk_child_refs).u32(0).close();
             b.open(ogf3_chunk_lod_faces).fill(8 * 112 - 1, 0x5a).close();
         },
         false, "assertion failed", 0, true, false, false, false},
        {"tree", mt3_tree,
         [](chunk_builder& b) {
             put_ref(b, ogf3_chunk_vb_ref, 1);
             put_ref(b, ogf3_chunk_ib_ref, 4);
             // The definition is 26 numbers of 4 bytes, 104 in all. The test of the filled fields
             // further down shows how they divide: 16 for the matrix and 10 for the colours.
             b.open(ogf3_chunk_tree);
             for (int i = 0; i != 26; ++i)
                 b.f32(float(i));
             b.close();
         },
         true, "", 0, false, false, false, false},
        {"tree without its definition", mt3_tree,
         [](chunk_builder& b) {
             put_ref(b, ogf3_chunk_vb_ref, 1);
             put_ref(b, ogf3_chunk_ib_ref, 4);
         },
         false, "unexpected code path", 0, false, false, false, false},
        {"unknown type 5", 5, [](chunk_builder& b) { put_geometry(b); }, false, "unexpected code path", 0, false, false,
         false, false},
        {"unknown type 13", 13, [](chunk_builder& b) { put_geometry(b); }, false, "unexpected code path", 0, false,
         false, false, false},
    };
    for (const type_case& c : cases) {
        chunk_builder b;
        put_base(b, c.type);
        c.chunks(b);
        std::string log;
        std::unique_ptr<xr_ogf> model = load_quietly(b.bytes(), &log);
        // Asserted, so that a row with the wrong outcome ends the test before the model is used.
        ASSERT_EQ(bool(model), c.loads) << c.what << "\n" << log;
        // A failed load gives no model to ask, so its message is all there is to check: the text
        // of the failed check and the [bug] mark.
        if (!model) {
            EXPECT_NE(log.find(c.failure), std::string::npos) << c.what << "\n" << log;
            EXPECT_NE(log.find("[bug]"), std::string::npos) << c.what;
            continue;
        }
        EXPECT_EQ(model->flags(), c.flags) << c.what;
        EXPECT_EQ(model->hierarchical(), c.hierarchical) << c.what;
        EXPECT_EQ(model->skeletal(), c.skeletal) << c.what;
        EXPECT_EQ(model->animated(), c.animated) << c.what;
        EXPECT_EQ(model->progressive(), c.progressive) << c.what;
    }
}

TEST(ogf_v3, type_groups_fill_their_fields)
{
    {
        chunk_builder b;
        put_base(b, mt3_plain);
        put_ref(b, ogf3_chunk_vb_ref, 1);
        put_ref(b, ogf3_chunk_ib_ref, 4);
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_TRUE(model);
        // The numbers must come back in file order and in the right reference: 1, 2, 3 for the
        // vertices and 4, 5, 6 for the indices.
        EXPECT_EQ(v3(model).vb_ref(), (ogf3_buffer_ref{1, 2, 3}));
        EXPECT_EQ(v3(model).ib_ref(), (ogf3_buffer_ref{4, 5, 6}));
        EXPECT_TRUE(model->vb().empty() && model->ib().empty());
        EXPECT_TRUE(model->loaded(ogf3_chunk_vb_ref) && !model->loaded(ogf3_chunk_vertices));
    }
    {
        chunk_builder b;
        put_base(b, mt3_hierarchy);
        // The second child has another texture name and its indices the other way round, so
        // children that were swapped or read twice would be seen.
        put_embedded(b, ogf3_chunk_children,
                     {plain_child(), ogf3_child_model(vf_static, three_vertices(), {2, 1, 0}, "second")});
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes(), "models\\tree.ogf");
        ASSERT_TRUE(model);
        ASSERT_EQ(model->children().size(), 2u);
        EXPECT_EQ(model->children()[1]->texture(), "second");
        EXPECT_EQ(model->children()[1]->ib()[0], 2u);
        // The path given to the load belongs to the outer model. An embedded child has no file of
        // its own and so no path.
        EXPECT_TRUE(model->children()[0]->path().empty());
        EXPECT_EQ(model->path(), "models\\tree.ogf");
    }
    {
        // An embedded model is read as v3 whatever its own version byte says.
        chunk_builder child = plain_child();
        std::vector<uint8_t> bytes = child.bytes();
        // The header is the child's first chunk, so its payload begins at byte 8, behind 4 bytes
        // of id and 4 of size.
        bytes[8] = 4;  // the version byte of the child's header
        chunk_builder b;
        put_base(b, mt3_hierarchy);
        b.open(ogf3_chunk_children).chunk(0, bytes).close();
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_TRUE(model);
        ASSERT_EQ(model->children().size(), 1u);
        EXPECT_NE(dynamic_cast<const xr_ogf_v3*>(model->children()[0].get()), nullptr);
        // The changed version byte is kept as the child's version, yet it does not choose the
        // class: the three vertices arrive through the v3 reader.
        EXPECT_EQ(model->children()[0]->version(), 4u);
        EXPECT_EQ(model->children()[0]->vb().size(), 3u);
    }
    {
        chunk_builder b;
        put_base(b, mt3_hierarchy);
        // The first number is the count, 3, and must not turn up in the list that comes back.
        b.open(ogf3_chunk_child_refs).u32(3).u32(7).u32(8).u32(9).close();
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_TRUE(model);
        EXPECT_EQ(model->child_refs(), (std::vector<u32>{7, 8, 9}));
    }
    {
        chunk_builder b;
        put_base(b, mt3_tree);
        put_ref(b, ogf3_chunk_vb_ref, 1);
        put_ref(b, ogf3_chunk_ib_ref, 4);
        b.open(ogf3_chunk_tree);
        // Sixteen floats from 0 to 15 fill the matrix row by row, so _42, the second number of the
        // fourth row, is number 3 * 4 + 1 = 13.
        for (int i = 0; i != 16; ++i)
            b.f32(float(i));
        // Ten numbers from 100 to 109 fill two sets of colours with five each. The last value of
        // the second set is number 1 * 5 + 4 = 9, hence 109.
        for (uint32_t i = 0; i != 10; ++i)
            b.u32(100 + i);
        b.close();
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_TRUE(model);
        EXPECT_EQ(v3(model).tree_xform()._42, 13.0f);
        EXPECT_EQ(v3(model).tree_colors()[1].values[4], 109u);
    }
}

TEST(ogf_v3, a_found_chunk_stored_compressed_fails_and_an_opened_one_loads)
{
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf3_header_payload(mt3_plain));
    // The box is looked up and read where it lies in the file, which does not work for packed
    // bytes. A chunk that is opened, such as the progressive map of the sample below, may be
    // stored compressed.
    b.compressed_chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
    put_geometry(b);
    std::string log;
    EXPECT_FALSE(load_quietly(b.bytes(), &log));
    EXPECT_NE(log.find("compressed"), std::string::npos) << log;

    // The sample's progressive map is compressed; a zero-size chunk at the end is harmless.
    std::vector<uint8_t> file = sample_ogf3_progressive();
    chunk_builder tail;
    tail.header(0x33, 0);
    file.insert(file.end(), tail.bytes().begin(), tail.bytes().end());
    EXPECT_TRUE(load_bytes(file));
}

TEST(ogf_v3, a_missing_box_fails_even_with_all_geometry)
{
    chunk_builder b;
    // What put_base writes, without the box. Since header and geometry are good, the load can only
    // stop at the missing chunk.
    b.chunk(ogf_chunk_header, ogf3_header_payload(mt3_plain));
    put_geometry(b);
    std::string log;
    EXPECT_FALSE(load_quietly(b.bytes(), &log));
    EXPECT_NE(log.find("unexpected code path"), std::string::npos);
}

TEST(ogf_v3, embedded_models_nest_only_so_deep)
{
    // Wraps a plain child in depth hierarchies, from the inside out: each round makes a new outer
    // model that embeds the one before and takes its place. Depth 0 gives the plain child itself.
    auto nested = [](unsigned depth) {
        chunk_builder model = plain_child();
        for (unsigned i = 0; i != depth; ++i) {
            chunk_builder outer;
            put_base(outer, mt3_hierarchy);
            put_embedded(outer, ogf3_chunk_children, {model});
            model = outer;
        }
        return model.bytes();
    };
    // The limit itself still loads and one level more fails, so the two checks together hold the
    // limit to the exact level.
    EXPECT_TRUE(load_quietly(nested(xr_ogf_v3::max_nesting)));
    std::string log;
    EXPECT_FALSE(load_quietly(nested(xr_ogf_v3::max_nesting + 1), &log));
    EXPECT_NE(log.find("nested"), std::string::npos) << log;
}

// Progressive map ---------------------------------------------------------------------------------

TEST(ogf_v3, progressive_map_rebuilds_the_full_detail_indices)
{
    std::unique_ptr<xr_ogf> model = load_bytes(sample_ogf3_progressive());
    ASSERT_TRUE(model);
    xr_ogf_v3& m = v3(model);
    EXPECT_EQ(m.base_vertices(), 8u);
    EXPECT_EQ(m.pmap_reserved(), 0x5eedu);
    // The top byte of a split is the number of fixups it owns: 2 for the first and 1 for the
    // second. Together that is 3, the length of the fixup list.
    EXPECT_EQ(m.vertex_splits(), (std::vector<u32>{0x02000000u, 0x01000000u}));
    EXPECT_EQ(m.split_fixup_count(), 3u);
    EXPECT_EQ(m.split_fixups(), (std::vector<u16>{4, 7, 1}));
    ASSERT_EQ(m.ib().size(), 9u);
    EXPECT_EQ(&m.ib(), &m.lod0_indices());
    // Split i adds vertex 8 + i and writes it at the places its fixups name. The first split owns
    // 4 and 7, which become 8; the second owns 1, which becomes 9. The other places keep the
    // stored indices 0 to 8, so the 8 at the end was there from the start.
    const u16 expected[9] = {0, 9, 2, 3, 8, 5, 6, 8, 8};
    for (u32 i = 0; i != 9; ++i) {
        EXPECT_EQ(m.ib()[i], expected[i]) << i;
        EXPECT_EQ(m.indices()[i], i) << "the coarse list stays";
    }
    // The rebuilt list has memory of its own. If it shared the memory of the coarse list, the
    // fixups would have overwritten the indices checked in the loop above.
    EXPECT_TRUE(m.lod0_indices().owner());
    EXPECT_NE(m.lod0_indices().indices(), m.indices().indices());
    EXPECT_TRUE(m.loaded(ogf3_chunk_pmap));
}

// A progressive map and whether a model with it loads. vertices_by_reference replaces the ten
// vertices of the model by a container reference, which leaves no vertices of its own to hold the
// map against.
struct pmap_case {
    const char* what;
    std::function<void(chunk_builder&)> map;  // chunk 9's payload; empty: no chunk 9
    bool vertices_by_reference;
    bool loads;
};

TEST(ogf_v3, progressive_map_is_checked_against_its_lists)
{
    // The maps are held against 10 vertices and 9 indices. Base vertices and splits must add up to
    // 10: 8 + 2 does, while 9 + 0 and 11 + 0 do not. A fixup names a place in the index list, so 8
    // is the highest one allowed, and the splits together may not own more fixups than the list
    // has.
    const pmap_case cases[] = {
        {"no splits, no fixups", [](chunk_builder& b) { b = ogf3_pmap_payload(10, {}, {}); }, false, true},
        {"a missing split record", [](chunk_builder& b) { b = ogf3_pmap_payload(9, {}, {}); }, false, false},
        {"split owning no fixups",
         [](chunk_builder& b) {
             // A split with 0 in its top byte changes no index. That is allowed: 8 + 2 = 10 fits,
             // and no fixups are owned where none are given.
             b = ogf3_pmap_payload(8, {0, 0}, {});
         },
         false, true},
        {"more base vertices than vertices", [](chunk_builder& b) { b = ogf3_pmap_payload(11, {}, {}); }, false, false},
        {"a split owning fixups past the list",
         [](chunk_builder& b) {
             // Two splits with two fixups each ask for four, and the list has three. The second
             // split would read past its end.
             b = ogf3_pmap_payload(8, {0x02000000u, 0x02000000u}, {4, 7, 1});
         },
         false, false},
        {"a fixup past the indices", [](chunk_builder& b) { b = ogf3_pmap_payload(9, {0x01000000u}, {9}); }, false,
         false},
        {"fewer split records than vertices above the base",
         [](chunk_builder& b) {
             // 7 + 2 = 9, one short of the ten vertices, so one vertex would have no split that
             // brings it in.
             b = ogf3_pmap_payload(7, {0, 0}, {});
         },
         false, false},
        {"a fixup count beyond its chunk",
         [](chunk_builder& b) {
             // A base of 10 with an empty split list fits the ten vertices, so the count in the
             // last sub-chunk is the one fault of this map.
             b.open(ogf3_pmap_vsplit_base).u32(10).u32(0).close();
             b.open(ogf3_pmap_vsplits).close();
             // The count promises 4294967295 fixups and the chunk has room for one, so the count
             // has to be held against the bytes that are left.
             b.open(ogf3_pmap_fixups).u32(0xffffffffu).u16(1).close();
         },
         false, false},
        {"no sub-chunk 1",
         [](chunk_builder& b) {
             // Without the sub-chunk of the base count there is nothing the splits could be added
             // to.
             b.open(ogf3_pmap_vsplits).close();
             b.open(ogf3_pmap_fixups).u32(0).close();
         },
         false, false},
        {"no sub-chunk 3",
         [](chunk_builder& b) {
             b.open(ogf3_pmap_vsplit_base).u32(10).u32(0).close();
             b.open(ogf3_pmap_vsplits).u32(0).close();
         },
         false, false},
        {"vertices given by reference", [](chunk_builder& b) { b = ogf3_pmap_payload(0, {}, {}); }, true, false},
    };
    for (const pmap_case& c : cases) {
        chunk_builder b;
        put_base(b, mt3_progressive);
        // The map of this row has a base of 0 and no splits, which would agree with an empty
        // vertex list. The load must fail all the same.
        if (c.vertices_by_reference) {
            put_ref(b, ogf3_chunk_vb_ref, 1);
        } else {
            // Ten vertices against nine indices: because the two counts differ, a map checked
            // against the wrong list would be noticed.
            std::vector<ogf_vertex> vertices = grid_vertices(3, 0);
            vertices.resize(10);
            b.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(vf_static, vertices));
        }
        b.chunk(ogf3_chunk_indices, ogf4_indices_payload({0, 1, 2, 3, 4, 5, 6, 7, 8}));
        chunk_builder map;
        c.map(map);
        b.chunk(ogf3_chunk_pmap, map);
        std::string log;
        EXPECT_EQ(bool(load_quietly(b.bytes(), &log)), c.loads) << c.what << "\n" << log;
    }
}

// Linked children ---------------------------------------------------------------------------------

TEST(ogf_v3, linked_children_are_found_beside_the_model)
{
    temp_dir dir;
    ASSERT_TRUE(dir.write("models/child_a.ogf", plain_child().bytes()));
    ASSERT_TRUE(
        dir.write("models/parts/child_b.ogf", ogf3_child_model(vf_static, three_vertices(), {0, 2, 1}, "b").bytes()));
    // A good model that does exist, so it is its place outside the folder that keeps it out, and
    // not a file that can't be found or read.
    ASSERT_TRUE(dir.write("outside.ogf", plain_child().bytes()));
    chunk_builder b;
    put_base(b, mt3_hierarchy);
    b.open(ogf3_chunk_linked_children).u32(5);
    // Of the five names two lead to files beside or below the model, one to no file, one steps up
    // out of the folder, and one is an absolute path. The third is written with a backslash and
    // must still find the file in the folder parts.
    b.str("child_a.ogf").str("missing.ogf").str("parts\\child_b.ogf").str("..\\outside.ogf").str("/etc/passwd");
    b.close();
    ASSERT_TRUE(dir.write("models/tree.ogf", b.bytes()));

    stderr_capture capture;
    std::unique_ptr<xr_ogf> model = load_ogf(dir.file("models/tree.ogf").c_str());
    std::string log = capture.text();
    ASSERT_TRUE(model) << log;
    // Names that are skipped leave no empty places: child_b is the third name in the file and
    // becomes the second child.
    ASSERT_EQ(model->children().size(), 2u);
    EXPECT_EQ(model->children()[0]->texture(), "child");
    EXPECT_EQ(model->children()[1]->texture(), "b");
    EXPECT_TRUE(model->children()[1]->path().empty());
    EXPECT_EQ(model->version(), 3u);
    // The missing file is skipped silently; the names that leave the folder with a line each.
    EXPECT_EQ(log.find("missing.ogf"), std::string::npos) << log;
    EXPECT_NE(log.find("linked child ..\\outside.ogf is not beside the model: skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("linked child /etc/passwd is not beside the model: skipped"), std::string::npos) << log;
}

TEST(ogf_v3, linked_children_of_a_model_in_a_folder_too_long_to_split_fail_the_model)
{
    // Cut to 255 characters the folder would be another one, whose files are not the children.
    chunk_builder b;
    put_base(b, mt3_hierarchy);
    b.open(ogf3_chunk_linked_children).u32(1).str("child.ogf").close();
    const std::vector<uint8_t> bytes = b.bytes();
    // 300 letters and the separator make a folder of 301 characters, the number that the message
    // gives, which is over the limit of 255.
    const std::string path = std::string(300, 'm') + "\\tree.ogf";
    // The bytes come from a reader and the path is only a name beside them, so no folder of this
    // length has to exist on the disk.
    xr_reader r(bytes.data(), bytes.size());
    stderr_capture capture;
    EXPECT_FALSE(load_ogf(r, path.c_str()));
    EXPECT_NE(capture.text().find("can't split the path " + path +
                                  ": its folder has 301 characters, more than "
                                  "the limit of 255; use a shorter path\n"),
              std::string::npos)
        << capture.text();
}

TEST(ogf_v3, a_broken_linked_child_fails_the_model)
{
    temp_dir dir;
    std::vector<uint8_t> broken = plain_child().bytes();
    // One byte less cuts the last chunk short. Unlike a missing file, which is skipped, a child
    // that exists but can't be read must fail the whole model.
    broken.resize(broken.size() - 1);
    ASSERT_TRUE(dir.write("child.ogf", broken));
    chunk_builder b;
    put_base(b, mt3_hierarchy);
    b.open(ogf3_chunk_linked_children).u32(1).str("child.ogf").close();
    ASSERT_TRUE(dir.write("model.ogf", b.bytes()));
    stderr_capture capture;
    EXPECT_FALSE(load_ogf(dir.file("model.ogf").c_str()));
}

// Skeletons ---------------------------------------------------------------------------------------

chunk_builder rigid_model(const std::vector<ogf_bone>& bones, uint32_t ik_chunk,
                          const std::vector<chunk_builder>& children)
{
    chunk_builder b;
    put_base(b, mt3_rigid_skeleton);
    // With no children given, the model gets a reference list with a count of 0, so the child list
    // is there and empty. Otherwise the children are embedded.
    if (children.empty())
        b.chunk(ogf3_chunk_child_refs, chunk_builder().u32(0));
    else
        put_embedded(b, ogf3_chunk_children, children);
    b.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(bones));
    // An ik_chunk of 0 leaves the IK data out. That serves tests of the bone records alone, and
    // tests that put a chunk of their own behind the model.
    if (ik_chunk)
        b.chunk(ik_chunk, ogf3_ik_data_payload(bones, ik_chunk));
    return b;
}

TEST(ogf_v3, bone_records_give_names_and_a_box_shape)
{
    std::unique_ptr<xr_ogf> model = load_bytes(rigid_model(sample_bones(), 0, {}).bytes());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->bones().size(), 3u);
    const xr_bone& head = *model->bones()[2];
    EXPECT_EQ(head.name(), "head");
    EXPECT_EQ(head.vmap_name(), "head");
    EXPECT_EQ(head.parent(), model->bones()[1].get());
    EXPECT_EQ(head.shape().word, 1u);
    EXPECT_EQ(head.shape().box_rotate[1], 0.5f);
    EXPECT_EQ(head.shape().box_translate.x, 4.5f);
    EXPECT_EQ(head.shape().box_halfsize.z, 7.0f);
    // This model has no IK chunk, so no bind pose was read: the rotation is zero and the length is
    // the 0.5 that a bone also has after an IK load.
    EXPECT_EQ(head.bind_rotate(), (xr_vector3{0, 0, 0}));
    EXPECT_EQ(head.bind_length(), 0.5f);
    EXPECT_EQ(model->flags(), 1u);
    EXPECT_TRUE(model->hierarchical());
    EXPECT_FALSE(model->skeletal()) << "a v3 rigid skeleton is not skeletal";
}

// What the spine must hold after a load from the given chunk. A field that the form does not carry
// is expected as 0.
struct ik_case {
    uint32_t chunk;
    u32 ik_flags;
    f32 break_force, friction;
};

TEST(ogf_v3, the_three_ik_forms)
{
    // From the newest form to the oldest: the second has no friction, and the third also lacks the
    // IK flags and the break force. The other values checked below are common to all three.
    const ik_case cases[] = {
        {ogf3_chunk_ik_data_2, 1, 5, 0.5f},
        {ogf3_chunk_ik_data_1, 1, 5, 0},
        {ogf3_chunk_ik_data_0, 0, 0, 0},
    };
    for (const ik_case& c : cases) {
        std::vector<ogf_bone> bones = sample_bones();
        std::unique_ptr<xr_ogf> model = load_bytes(rigid_model(bones, c.chunk, {}).bytes());
        ASSERT_TRUE(model) << c.chunk;
        const xr_bone& spine = *model->bones()[1];
        EXPECT_EQ(spine.gamemtl(), "objects\\small_weapon") << c.chunk;
        EXPECT_EQ(model->bones()[2]->shape().rest[0], 0x22) << c.chunk;
        EXPECT_EQ(spine.ik_data().type, 2u) << c.chunk;
        EXPECT_EQ(spine.ik_data().limits[2].damping_factor, 1.2f) << c.chunk;
        EXPECT_EQ(spine.ik_data().damping_factor, 1.4f) << c.chunk;
        EXPECT_EQ(spine.ik_flags(), c.ik_flags) << c.chunk;
        EXPECT_EQ(spine.break_force(), c.break_force) << c.chunk;
        EXPECT_EQ(spine.friction(), c.friction) << c.chunk;
        EXPECT_EQ(spine.mass(), 7.0f) << c.chunk;
        EXPECT_EQ(spine.center_of_mass().z, 0.125f) << c.chunk;
        EXPECT_EQ(spine.bind_length(), 0.5f) << c.chunk;
        EXPECT_TRUE(model->loaded(c.chunk));
        // The oldest form gives its bind poses in model space, so the loader has to take the
        // parent's pose out of each one that has a parent.
        if (c.chunk == ogf3_chunk_ik_data_0) {
            // Same model-space pose as the parent: nothing left in parent space.
            EXPECT_TRUE(near(spine.bind_offset().x, 0) && near(spine.bind_offset().y, 0) &&
                        near(spine.bind_offset().z, 0));
            EXPECT_TRUE(near(spine.bind_rotate().x, 0) && near(spine.bind_rotate().y, 0) &&
                        near(spine.bind_rotate().z, 0));
            EXPECT_EQ(model->bones()[0]->bind_offset(), (xr_vector3{1, 2, 3})) << "a root stays";
        } else {
            // These two forms are taken to be in the parent's space already, so the stored numbers
            // come back unchanged.
            EXPECT_EQ(spine.bind_rotate(), (xr_vector3{0.1f, 0.2f, 0.3f})) << c.chunk;
            EXPECT_EQ(spine.bind_offset(), (xr_vector3{1, 2, 3})) << c.chunk;
        }

        // One byte more, or one less, than the records take fails.
        chunk_builder longer = rigid_model(bones, 0, {});
        // rigid_model can only write a payload of the right size. So the model is built without IK
        // data, and the chunk with the extra byte is added behind it.
        longer.chunk(c.chunk, ogf3_ik_data_payload(bones, c.chunk).u8(0));
        EXPECT_FALSE(load_quietly(longer.bytes())) << c.chunk;
        std::vector<uint8_t> payload = ogf3_ik_data_payload(bones, c.chunk).bytes();
        payload.pop_back();
        chunk_builder shorter = rigid_model(bones, 0, {});
        shorter.chunk(c.chunk, payload);
        EXPECT_FALSE(load_quietly(shorter.bytes())) << c.chunk;
    }

    // The newest form wins when several are there; its record version must be 1.
    std::vector<ogf_bone> bones = sample_bones();
    chunk_builder both = rigid_model(bones, ogf3_chunk_ik_data_0, {});
    // The older chunk comes first in the file, so the newer one can't win by its place. The
    // friction of 0.5 shows that it was used, since the older form has none to give.
    both.chunk(ogf3_chunk_ik_data_2, ogf3_ik_data_payload(bones, ogf3_chunk_ik_data_2));
    std::unique_ptr<xr_ogf> model = load_bytes(both.bytes());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->bones()[1]->friction(), 0.5f);
    // Only the head, the last of the three records, gets the wrong version, so a check of the
    // first record alone would let it through.
    bones[2].ik_version = 2;
    std::string log;
    EXPECT_FALSE(load_quietly(rigid_model(bones, ogf3_chunk_ik_data_2, {}).bytes(), &log));
    EXPECT_NE(log.find("IK record version 2"), std::string::npos) << log;
}

TEST(ogf_v3, model_space_bind_poses_become_parent_space)
{
    std::vector<ogf_bone> bones = sample_bones();
    // The root is not turned and stands at (1, 0, 0). The spine is turned by 0.5 about one axis
    // and stands at (1, 2, 0), both in model space.
    bones[0].bind_rotate[0] = bones[0].bind_rotate[1] = bones[0].bind_rotate[2] = 0;
    bones[0].bind_offset[0] = 1, bones[0].bind_offset[1] = 0, bones[0].bind_offset[2] = 0;
    bones[1].bind_rotate[0] = 0.5f, bones[1].bind_rotate[1] = 0, bones[1].bind_rotate[2] = 0;
    bones[1].bind_offset[0] = 1, bones[1].bind_offset[1] = 2, bones[1].bind_offset[2] = 0;
    // The head sits 1 along the spine's rotated y axis, in model space.
    bones[2].bind_rotate[0] = 0.5f, bones[2].bind_rotate[1] = 0.25f, bones[2].bind_rotate[2] = 0;
    // The head stands at about (1, 2.878, -0.479). Seen from the spine that is (0, 0.878, -0.479),
    // a step of length 1, as cosine and sine of the same angle give.
    bones[2].bind_offset[0] = 1, bones[2].bind_offset[1] = 2 + std::cos(0.5f),
    bones[2].bind_offset[2] = -std::sin(0.5f);
    std::unique_ptr<xr_ogf> model = load_bytes(rigid_model(bones, ogf3_chunk_ik_data_0, {}).bytes());
    ASSERT_TRUE(model);
    const xr_bone& spine = *model->bones()[1];
    // (1, 2, 0) less the root's (1, 0, 0) leaves (0, 2, 0). Because the root is not turned, the
    // spine's rotation of 0.5 stays as it was.
    EXPECT_TRUE(near(spine.bind_offset().x, 0) && near(spine.bind_offset().y, 2) && near(spine.bind_offset().z, 0));
    EXPECT_TRUE(near(spine.bind_rotate().x, 0.5f) && near(spine.bind_rotate().y, 0) && near(spine.bind_rotate().z, 0));
    // The bind transforms made from the converted poses give back the model-space ones.
    const xr_matrix& head = model->bones()[2]->bind_xform();
    EXPECT_TRUE(near(head._41, bones[2].bind_offset[0], 1e-5f));
    EXPECT_TRUE(near(head._42, bones[2].bind_offset[1], 1e-5f));
    EXPECT_TRUE(near(head._43, bones[2].bind_offset[2], 1e-5f));
}

TEST(ogf_v3, rigid_skeleton_vertices_move_into_model_space)
{
    std::vector<ogf_bone> bones = sample_bones();
    // A fourth bone, number 3, is added under the root for the vertices to hang on.
    bones.push_back({});
    bones[3].name = "hand";
    bones[3].parent = "root";
    for (ogf_bone& bone : bones) {
        bone.bind_rotate[0] = bone.bind_rotate[1] = bone.bind_rotate[2] = 0;
        bone.bind_offset[0] = bone.bind_offset[1] = bone.bind_offset[2] = 0;
    }
    // The hand is the one bone away from the origin, so a vertex that moves has been moved by it.
    // The IK form used here stores poses in the parent's space; under a root at the origin they
    // are the model-space poses as well.
    bones[3].bind_offset[0] = 1, bones[3].bind_offset[1] = 2, bones[3].bind_offset[2] = 3;

    std::vector<ogf_vertex> vertices = three_vertices(3);
    // This vertex hangs on the root, whose pose is zero, and has to stay where it is while
    // vertices 0 and 2 move by (1, 2, 3). A loader that moved the whole child by one bone would
    // fail here.
    vertices[1].bones[0] = vertices[1].bones[1] = 0;
    std::unique_ptr<xr_ogf> model = load_bytes(
        rigid_model(bones, ogf3_chunk_ik_data_1, {ogf3_child_model(vf_1link, vertices, {0, 1, 2}, "c")}).bytes());
    ASSERT_TRUE(model);
    const xr_vbuf& vb = model->children()[0]->vb();
    for (u32 i = 0; i != 3; ++i) {
        const float* p = vertices[i].pos;
        const xr_vector3 moved = i == 1 ? xr_vector3{p[0], p[1], p[2]} : xr_vector3{p[0] + 1, p[1] + 2, p[2] + 3};
        EXPECT_EQ(vb.points()[i], moved) << i;
        EXPECT_EQ(vb.normals()[i], (xr_vector3{0, 1, 0})) << "normals stay";
    }

    // A bone past the list, or vertices without bones, fail the load.
    std::string log;
    // The list has four bones, so 3 is the highest number a vertex may name and 4 is the first one
    // past the end.
    EXPECT_FALSE(load_quietly(
        rigid_model(bones, 0, {ogf3_child_model(vf_1link, three_vertices(4), {0, 1, 2}, "c")}).bytes(), &log));
    EXPECT_NE(log.find("names bone 4 of 4"), std::string::npos) << log;
    EXPECT_FALSE(load_quietly(rigid_model(bones, 0, {plain_child(vf_static)}).bytes(), &log));
    EXPECT_NE(log.find("without bones"), std::string::npos) << log;
    // A child without vertices of its own has nothing to move.
    chunk_builder referenced;
    put_base(referenced, mt3_plain);
    put_ref(referenced, ogf3_chunk_vb_ref, 1);
    put_ref(referenced, ogf3_chunk_ib_ref, 4);
    EXPECT_TRUE(load_bytes(rigid_model(bones, 0, {referenced}).bytes()));
}

TEST(ogf_v3, a_bone_whose_parent_is_unknown_fails)
{
    std::vector<ogf_bone> bones = sample_bones();
    // No bone of the sample is called neck, so the name given as the head's parent leads nowhere,
    // and the head must not silently become a root.
    bones[2].parent = "neck";
    EXPECT_FALSE(load_quietly(rigid_model(bones, 0, {}).bytes()));
}

// Motions -----------------------------------------------------------------------------------------

const xr_skl_motion* find_motion(const xr_ogf& m, const std::string& name)
{
    // Compares names exactly and returns null if none fits. The pointer belongs to the model and
    // is good for as long as the model lives.
    for (const auto& motion : m.motions()) {
        if (motion->name() == name)
            return motion.get();
    }
    return nullptr;
}

TEST(ogf_v3, motions_of_both_parameter_forms_and_both_track_forms)
{
    // The chunk for the parameters and the chunk for the keys. The two are chosen apart from each
    // other: the third pair puts form 1 of the parameters beside form 0 of the keys.
    struct form {
        uint32_t params, keys;
    };
    for (const form f :
         {form{ogf3_chunk_smparams_1, ogf3_chunk_motions_1}, form{ogf3_chunk_smparams_0, ogf3_chunk_motions_0},
          form{ogf3_chunk_smparams_1, ogf3_chunk_motions_0}}) {
        std::string log;
        std::unique_ptr<xr_ogf> model = load_quietly(sample_ogf3_skinned(28, f.params, f.keys), &log);
        ASSERT_TRUE(model) << f.params << " " << f.keys << "\n" << log;
        EXPECT_EQ(model->flags(), 1u);
        EXPECT_TRUE(model->skeletal() && model->animated() && model->hierarchical());
        EXPECT_EQ(model->user_data(), "[ik]\nbones = 3");
        ASSERT_EQ(model->partitions().size(), 1u);
        EXPECT_EQ(model->partitions()[0]->name(), "body");
        EXPECT_EQ(model->partitions()[0]->bones(), (std::vector<std::string>{"root", "spine", "head"}));
        ASSERT_EQ(model->motions().size(), 2u);
        EXPECT_EQ(model->motions()[0]->name(), "hit") << "motions sit at their ids";
        const xr_skl_motion& idle = *model->motions()[1];
        const xr_skl_motion& hit = *model->motions()[0];
        EXPECT_EQ(idle.flags(), 2u);
        EXPECT_EQ(hit.flags(), 1u);
        EXPECT_EQ(hit.bone_or_part(), 2);
        EXPECT_EQ(hit.speed(), 1.5f);
        EXPECT_EQ(idle.frame_start(), 0);
        EXPECT_EQ(idle.frame_end(), 3) << "bit 31 of the length word is not part of it";
        EXPECT_EQ(idle.fps(), 30.0f);
        ASSERT_EQ(idle.bone_motions().size(), 3u);
        const xr_bone_motion& spine = *idle.bone_motions()[1];
        EXPECT_EQ(spine.name(), "spine");
        // Rotation keys: identity, a quarter turn about z, then about y.
        const xr_key_vec& bank = spine.envelope(xr_bone_motion::env_rotation_z).keys();
        // The z angle is 0, then minus half pi, then 0 again, because the third rotation is about
        // y. It changes twice, which makes three keys.
        ASSERT_EQ(bank.size(), 3u);
        EXPECT_TRUE(near(bank[1].value, -1.5707964f, 1e-4f));
        EXPECT_EQ(bank[1].time, 1.0f / 30.0f);
        const xr_key_vec& heading = spine.envelope(xr_bone_motion::env_rotation_y).keys();
        // The y angle is 0 on frames 0 and 1, and the repeated value makes no key. So the second
        // key is the one of frame 2, at 2/30 of a second.
        ASSERT_EQ(heading.size(), 2u);
        EXPECT_TRUE(near(heading[1].value, -1.5707964f, 1e-4f));
        EXPECT_EQ(heading[1].time, 2.0f / 30.0f);
        const xr_key_vec& x = spine.envelope(xr_bone_motion::env_position_x).keys();
        // The two key forms store translations in different ways, so the x values to expect depend
        // on the key chunk and not on the parameters.
        if (f.keys == ogf3_chunk_motions_0) {
            // Stored translations, one per frame.
            ASSERT_EQ(x.size(), 3u);
            EXPECT_EQ(x[1].value, 1.5f);
        } else {
            // 8-bit steps: (-128, 0, 127) x 0.01 + (1, 2, 3).
            ASSERT_EQ(x.size(), 3u);
            // -128 * 0.01 + 1 = -0.28 on x, and on z 127 * 0.01 + 3 = 4.27. The two ends of the
            // 8-bit range also show that the steps are read with their sign.
            EXPECT_TRUE(near(x[0].value, -0.28f));
            EXPECT_TRUE(near(spine.envelope(xr_bone_motion::env_position_z).keys()[0].value, 4.27f));
            // One constant translation keyed at every frame time gives one key.
            const xr_key_vec& y = idle.bone_motions()[0]->envelope(xr_bone_motion::env_position_y).keys();
            ASSERT_EQ(y.size(), 1u);
            EXPECT_EQ(y[0].value, 0.5f);
            EXPECT_EQ(y[0].time, 0.0f);
        }
        EXPECT_TRUE(model->loaded(f.params) && model->loaded(f.keys));
    }
}

TEST(ogf_v3, chunk_18_kind_and_stop_bytes_make_the_flags)
{
    // The writer turns flags bit 0 into kind 0 and bit 1 into a stop-at-end byte of 1.
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        ogf3_motion_set set = sample_ogf3_motion_set();
        // The four values put each of the two bits in both states, alone and together. Bit 0 is
        // stored the other way round, with kind 0 for a bit that is set, so a reader that copied
        // the byte would fail for each of them.
        set.motions[0].flags = flags;
        chunk_builder a;
        put_base(a, mt3_animated_skeleton);
        a.chunk(ogf3_chunk_child_refs, chunk_builder().u32(0));
        a.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(sample_bones()));
        a.chunk(ogf3_chunk_smparams_0, ogf3_motion_params_0_payload(set));
        a.chunk(ogf3_chunk_motions_0, ogf3_motion_keys_payload(set, ogf3_chunk_motions_0));
        std::unique_ptr<xr_ogf> model = load_bytes(a.bytes());
        ASSERT_TRUE(model) << flags;
        // Found by name, since the place of a motion in the list follows its id and not the order
        // of the set.
        EXPECT_EQ(find_motion(*model, "idle")->flags(), flags);
    }
}

// An animated model over the sample bones with the given parameter and key payloads.
std::vector<uint8_t> animated(uint32_t params_chunk, const chunk_builder& params, uint32_t keys_chunk,
                              const chunk_builder& keys)
{
    chunk_builder b;
    put_base(b, mt3_animated_skeleton);
    b.chunk(ogf3_chunk_child_refs, chunk_builder().u32(0));
    b.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(sample_bones()));
    // A chunk id of 0 leaves the chunk out, whatever payload comes with it; this is how a test
    // gets a model with parameters and no keys.
    if (params_chunk)
        b.chunk(params_chunk, params);
    if (keys_chunk)
        b.chunk(keys_chunk, keys);
    return b.bytes();
}

// change alters the set from which both chunks are written, so parameters and keys stay in step.
// change_keys then works on a copy used for the keys alone, for rows where the two must disagree;
// a row that leaves it out gets a function that does nothing.
struct motion_case {
    const char* what;
    std::function<void(ogf3_motion_set&)> change;
    uint32_t keys_chunk;
    const char* failure;                                                          // empty: loads
    std::function<void(ogf3_motion_set&)> change_keys = [](ogf3_motion_set&) {};  // the keys only
};

TEST(ogf_v3, motion_data_is_checked)
{
    const motion_case cases[] = {
        {"as written", [](ogf3_motion_set&) {}, ogf3_chunk_motions_1, ""},
        {"partition form 2", [](ogf3_motion_set& s) { s.partition_form = 2; }, ogf3_chunk_motions_1, ""},
        {"partition form 1", [](ogf3_motion_set& s) { s.partition_form = 1; }, ogf3_chunk_motions_1, ""},
        {"partition form 1 past the bones",
         [](ogf3_motion_set& s) {
             s.partition_form = 1;
             // The model has bones 0 to 2, so 3 is the first number past the list.
             s.partitions[0].bones[2].second = 3;
         },
         ogf3_chunk_motions_1, "names bone 3 of 3"},
        {"partition form 3 naming another bone", [](ogf3_motion_set& s) { s.partitions[0].bones[2].first = "neck"; },
         ogf3_chunk_motions_1, "names bone 2 neck, which is called head"},
        {"partition form 4", [](ogf3_motion_set& s) { s.partition_form = 4; }, ogf3_chunk_motions_1,
         "partition form 4"},
        {"a motion id past the count", [](ogf3_motion_set& s) { s.motions[0].id = 2; }, ogf3_chunk_motions_1,
         "has id 2 of 2"},
        {"two motions at one id", [](ogf3_motion_set& s) { s.motions[0].id = 0; }, ogf3_chunk_motions_1,
         "no motion has id 1"},
        {"a key motion without definition", [](ogf3_motion_set&) {}, ogf3_chunk_motions_1, "unknown motion run",
         [](ogf3_motion_set& s) { s.motions[1].name = "run"; }},
        {"a key motion named in another case", [](ogf3_motion_set&) {}, ogf3_chunk_motions_0, "unknown motion IDLE",
         [](ogf3_motion_set& s) { s.motions[0].name = "IDLE"; }},
        {"chunk 26 with a byte too many",
         [](ogf3_motion_set& s) {
             // One step more than idle has frames. It is added to the last track, so the surplus
             // lies behind everything else and the keys before it still read well.
             s.motions[0].tracks[2].steps.push_back({1, 1, 1});
         },
         ogf3_chunk_motions_1, "bytes behind the keys of motion idle"},
        {"chunk 14 with a byte too many is not measured",
         [](ogf3_motion_set& s) {
             // This form stores a rotation and a translation for each frame, so one of each makes
             // a whole extra record. It has no check for bytes behind the last frame, and the load
             // goes through.
             s.motions[1].tracks[2].rotations.push_back({0, 0, 0, 1});
             s.motions[1].tracks[2].translations.push_back({0, 0, 0});
         },
         ogf3_chunk_motions_0, ""},
        {"chunk 26 short of rotation keys", [](ogf3_motion_set& s) { s.motions[0].length = 100; }, ogf3_chunk_motions_1,
         "100 rotation keys"},
        {"chunk 14 short of frames", [](ogf3_motion_set& s) { s.motions[0].length = 100; }, ogf3_chunk_motions_0,
         "100 frames"},
        {"chunk 14 motion without frames",
         [](ogf3_motion_set& s) {
             // A motion of no frames with no rotations in its tracks. Chunk 14 refuses it; the
             // next row makes the same change for chunk 26, which accepts it.
             s.motions[1].length = 0;
             for (ogf3_track& t : s.motions[1].tracks)
                 t.rotations.clear();
         },
         ogf3_chunk_motions_0, "motion hit has no frames"},
        {"chunk 26 motion without frames",
         [](ogf3_motion_set& s) {
             s.motions[1].length = 0;
             for (ogf3_track& t : s.motions[1].tracks)
                 t.rotations.clear();
         },
         ogf3_chunk_motions_1, ""},
    };
    for (const motion_case& c : cases) {
        ogf3_motion_set set = sample_ogf3_motion_set();
        c.change(set);
        // Copied after change has been applied, so the keys carry that change too and differ from
        // the parameters only by what change_keys does.
        ogf3_motion_set key_set = set;
        c.change_keys(key_set);
        std::string log;
        std::unique_ptr<xr_ogf> model =
            load_quietly(animated(ogf3_chunk_smparams_1, ogf3_motion_params_1_payload(set), c.keys_chunk,
                                  ogf3_motion_keys_payload(key_set, c.keys_chunk)),
                         &log);
        // An empty text stands for a row that must load; the others have to fail and to name their
        // reason in the log.
        if (!*c.failure) {
            EXPECT_TRUE(model) << c.what << "\n" << log;
            continue;
        }
        EXPECT_FALSE(model) << c.what;
        EXPECT_NE(log.find(c.failure), std::string::npos) << c.what << "\n" << log;
    }
}

TEST(ogf_v3, motion_chunk_edges)
{
    ogf3_motion_set set = sample_ogf3_motion_set();
    chunk_builder params = ogf3_motion_params_1_payload(set);
    chunk_builder keys = ogf3_motion_keys_payload(set, ogf3_chunk_motions_1);

    // No keys at all, and a key count that is not the motion count.
    std::string log;
    EXPECT_FALSE(load_quietly(animated(ogf3_chunk_smparams_1, params, 0, keys), &log));
    EXPECT_NE(log.find("without motion keys"), std::string::npos) << log;
    chunk_builder short_count;
    // Says 1 motion where the parameters define 2. No keys follow, as the counts are compared
    // before a motion is looked for.
    short_count.open(0).u32(1).close();
    EXPECT_FALSE(load_quietly(animated(ogf3_chunk_smparams_1, params, ogf3_chunk_motions_1, short_count), &log));
    EXPECT_NE(log.find("1 motions with keys where 2 are defined"), std::string::npos) << log;

    // Parameters with a byte behind them.
    chunk_builder longer = ogf3_motion_params_1_payload(set);
    longer.u8(0);
    EXPECT_FALSE(load_quietly(animated(ogf3_chunk_smparams_1, longer, ogf3_chunk_motions_1, keys), &log));
    EXPECT_NE(log.find("behind the motion parameters"), std::string::npos) << log;

    // A motion count that the chunk cannot hold fails before the list is made.
    chunk_builder huge;
    // The last of the three numbers is the motion count, 65535, and the chunk ends right behind
    // it, so not one definition is there.
    huge.u16(3).u16(0).u16(0xffff);
    EXPECT_FALSE(load_quietly(animated(ogf3_chunk_smparams_1, huge, ogf3_chunk_motions_1, keys), &log));
    EXPECT_NE(log.find("65535 motions"), std::string::npos) << log;

    // A motion reference stops the reading: no definitions or keys are needed.
    chunk_builder b;
    put_base(b, mt3_animated_skeleton);
    b.chunk(ogf3_chunk_child_refs, chunk_builder().u32(0));
    b.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(sample_bones()));
    // Stored compressed on purpose: this chunk is opened and not read in place, so it has to load
    // in this form too.
    b.compressed_chunk(ogf3_chunk_motion_ref, chunk_builder().str("actors\\stalker_animation"));
    std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->motion_refs(), "actors\\stalker_animation");
    EXPECT_TRUE(model->motions().empty());
}

TEST(ogf_v3, keys_are_read_for_every_bone_with_exact_byte_counts)
{
    // One bone, five frames: chunk 26 reads 57 bytes with a constant translation, 88 with steps;
    // chunk 14 reads 100.
    std::vector<ogf_bone> bones = {sample_bones()[0]};
    // Frame data for 5 frames: chunk 14 takes 5 * (8 + 12) = 100 bytes. In chunk 26, 5 * 8 for the
    // rotations and 12 for the constant make 52 of the 57; with steps, 5 * 8 + 5 * 3 + 24 make 79
    // of the 88. What remains is a part that does not grow with the frames.
    struct count_case {
        uint32_t keys_chunk;
        bool translated;
        size_t bytes;
    };
    for (const count_case c : {count_case{ogf3_chunk_motions_1, false, 57}, count_case{ogf3_chunk_motions_1, true, 88},
                               count_case{ogf3_chunk_motions_0, false, 100}}) {
        ogf3_motion_set set;
        set.partition_form = 2;
        set.partitions = {{"all", {{"root", 0}}}};
        ogf3_motion m;
        m.name = "m";
        m.length = 5;
        ogf3_track t;
        // All frames are alike, so each channel ends up with one key. The byte counts do not
        // depend on the values, and the track carries translations, steps and a constant at once,
        // of which the chunk form and translated choose one.
        t.rotations.assign(5, {0, 0, 0, 32767});
        t.translations.assign(5, {1, 2, 3});
        t.translated = c.translated;
        t.steps.assign(5, {1, 1, 1});
        t.constant[0] = 9;
        m.tracks = {t};
        set.motions = {m};
        // This is the count on the writing side. The load below confirms it from the reading side:
        // too few bytes would fail it in either form, and chunk 26 also refuses bytes left over.
        EXPECT_EQ(ogf3_track_size(t, 5, c.keys_chunk), c.bytes);

        chunk_builder b;
        put_base(b, mt3_animated_skeleton);
        b.chunk(ogf3_chunk_child_refs, chunk_builder().u32(0));
        b.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(bones));
        b.chunk(ogf3_chunk_smparams_1, ogf3_motion_params_1_payload(set));
        b.chunk(c.keys_chunk, ogf3_motion_keys_payload(set, c.keys_chunk));
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_TRUE(model) << c.bytes;
        const xr_bone_motion& track = *model->motions()[0]->bone_motions()[0];
        const xr_key_vec& x = track.envelope(xr_bone_motion::env_position_x).keys();
        ASSERT_EQ(x.size(), 1u) << "equal values make one stepped key";
        // The value tells which source was read: 1 is the stored translation, 0.01 a step of 1
        // times the size, and 9 the constant.
        EXPECT_EQ(x[0].value, c.keys_chunk == ogf3_chunk_motions_0 ? 1.0f : c.translated ? 0.01f : 9.0f);
        EXPECT_EQ(track.envelope(xr_bone_motion::env_rotation_y).keys().size(), 1u);
    }
}

}  // namespace
}  // namespace brakka
