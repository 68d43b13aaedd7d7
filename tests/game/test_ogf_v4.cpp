// OGF v4 models and the loader: versions, model types, every chunk group, the skeleton chunks,
// compressed and zero-size chunks, surfaces.
#include <gtest/gtest.h>

#include <cstring>

#include "chunk_builder.h"
#include "file_bytes.h"
#include "ogf_fixtures.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_file_system.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"
#include "xr_surface.h"

namespace brakka {
namespace {

// Needs a non-null model. The cast is to a reference, so a model of another class throws
// std::bad_cast instead of giving a null pointer.
xr_ogf_v4& v4(const std::unique_ptr<xr_ogf>& model)
{
    return dynamic_cast<xr_ogf_v4&>(*model);
}

// Each search resumes one character after the last match, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Three static vertices and one triangle.
void put_geometry(chunk_builder& b)
{
    // The grid of size 1 has four vertices; the last is dropped because the triangle uses only 0,
    // 1 and 2.
    std::vector<ogf_vertex> vertices = grid_vertices(1, 0);
    vertices.resize(3);
    b.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, vertices));
    b.chunk(ogf4_chunk_indices, ogf4_indices_payload({0, 1, 2}));
}

// Builds a complete plain model whose shader name follows from its texture: "tex" gives "sh_tex".
// Tests pass different textures to tell children apart after loading, or another type or version
// to get a model that should be refused.
chunk_builder visual(uint8_t type = mt4_plain, uint8_t version = 4, const std::string& texture = "tex")
{
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf4_header_payload(type, 0, version));
    b.chunk(ogf4_chunk_texture, ogf_texture_payload(texture, "sh_" + texture));
    put_geometry(b);
    return b;
}

// A chunk 9 holding the children.
void put_children(chunk_builder& b, const std::vector<chunk_builder>& children)
{
    b.chunk(ogf4_chunk_children, ogf_models_payload(children));
}

void put_bones(chunk_builder& b)
{
    // Both chunks must describe the same bones. A shorter list of IK records fails the load, as
    // the bone test below shows.
    b.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(sample_bones()));
    b.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(sample_bones()));
}

// The smallest model of each supported type that loads.
chunk_builder minimal_model(uint8_t type)
{
    chunk_builder b;
    // The 5 is read back as both the texture id and the shader id in every_model_type.
    b.chunk(ogf_chunk_header, ogf4_header_payload(type, 5));
    switch (type) {
    case mt4_plain:
    case mt4_plain_2:
        put_geometry(b);
        break;
    case mt4_progressive:
    case mt4_progressive_2:
        put_geometry(b);
        // One window at index offset 0 with one triangle, exactly the geometry above. A
        // progressive model without windows does not load.
        b.chunk(ogf4_chunk_windows, ogf_windows_payload({{0, 1, 3}}));
        break;
    case mt4_static_tree:
    case mt4_progressive_tree:
        put_geometry(b);
        // The tree data is filler of the exact size; no test here looks at its values.
        b.open(ogf4_chunk_tree).fill(ogf4_tree_size, 0x3c).close();
        if (type == mt4_progressive_tree)
            b.open(ogf4_chunk_swi_ref).u32(77).close();
        break;
    case mt4_hierarchy:
    case mt4_lod:
    case mt4_rigid_skeleton:
    case mt4_animated_skeleton:
        // These types keep their geometry in children, so they get one plain child and no vertices
        // or indices of their own.
        put_children(b, {visual()});
        if (type == mt4_lod)
            b.open(ogf4_chunk_lod_faces).fill(ogf4_lod_face_size * ogf4_lod_face_count, 0x5a).close();
        if (type == mt4_rigid_skeleton || type == mt4_animated_skeleton)
            put_bones(b);
        // An animated skeleton needs motions or a reference to them; the reference is the shorter
        // way to meet that.
        if (type == mt4_animated_skeleton)
            b.chunk(ogf4_chunk_motion_ref, chunk_builder().str("actors\\stalker"));
        break;
    }
    return b;
}

TEST(ogf_v4, an_unknown_version_gives_no_model)
{
    stderr_capture log;
    EXPECT_EQ(load_bytes(visual(mt4_plain, 5).bytes()), nullptr);
    EXPECT_NE(log.text().find("load_ogf: unknown version 5"), std::string::npos) << log.text();
    // An unknown version is an ordinary refusal with its own message, not a failed internal check,
    // so no "[bug]" line may appear.
    EXPECT_EQ(log.text().find("[bug]"), std::string::npos) << log.text();
}

TEST(ogf_v4, a_missing_header_gives_no_model)
{
    chunk_builder b;
    b.chunk(ogf4_chunk_texture, ogf_texture_payload("t", "s"));
    put_geometry(b);
    // Tries a file that has chunks but no header, and a file of zero bytes.
    for (const std::vector<uint8_t>& bytes : {b.bytes(), std::vector<uint8_t>()}) {
        stderr_capture log;
        EXPECT_EQ(load_bytes(bytes), nullptr);
        // Together the two counts say that exactly one report was written and that it is this one;
        // a second report of another kind would raise the first count to two.
        EXPECT_EQ(count_of(log.text(), "[bug]"), 1u) << log.text();
        EXPECT_EQ(count_of(log.text(), "[bug] unexpected code path"), 1u) << log.text();
    }
}

TEST(ogf_v4, types_left_out_and_unknown_types)
{
    struct type_case {
        uint8_t type;
        const char* message;
    };
    // The two particle types are recognised but not supported, which gives "unimplemented"; the
    // remaining types, among them 255, the largest a byte can hold, give "unexpected".
    const type_case cases[] = {
        {mt4_particle_effect, "[bug] unimplemented code path"},
        {mt4_particle_group, "[bug] unimplemented code path"},
        {12, "[bug] unexpected code path"},
        {13, "[bug] unexpected code path"},
        {mt4_motions_only, "[bug] unexpected code path"},
        {255, "[bug] unexpected code path"},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(int(c.type));
        stderr_capture log;
        EXPECT_EQ(load_bytes(visual(c.type).bytes()), nullptr);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

TEST(ogf_v4, every_model_type)
{
    struct type_case {
        uint8_t type;
        bool hierarchical, skeletal, animated, progressive;
        u32 flags;
    };
    // The columns are type, hierarchical, skeletal, animated, progressive and flags. For example,
    // type 3 is hierarchical, skeletal and animated with flags 1, while type 10 differs from it
    // only in not being animated.
    const type_case cases[] = {
        {0, false, false, false, false, 0}, {1, true, false, false, false, 0},  {2, false, false, false, true, 2},
        {3, true, true, true, false, 1},    {4, false, false, false, true, 2},  {5, false, false, false, false, 0},
        {6, true, false, false, false, 20}, {7, false, false, false, false, 0}, {10, true, true, false, false, 1},
        {11, false, false, false, true, 2},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(int(c.type));
        std::unique_ptr<xr_ogf> model = load_bytes(minimal_model(c.type).bytes());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->version(), 4u);
        EXPECT_EQ(model->model_type(), c.type);
        EXPECT_EQ(model->hierarchical(), c.hierarchical);
        EXPECT_EQ(model->skeletal(), c.skeletal);
        EXPECT_EQ(model->animated(), c.animated);
        EXPECT_EQ(model->progressive(), c.progressive);
        EXPECT_EQ(model->flags(), c.flags);
        EXPECT_EQ(model->texture_id(), 5u);
        EXPECT_EQ(model->shader_id(), 5u);
        EXPECT_TRUE(model->loaded(ogf_chunk_header));
        EXPECT_FALSE(model->has_description());
        EXPECT_EQ(model->bbox().max.z, 3.0f);
        EXPECT_EQ(model->bsphere().radius, 4.0f);
        // Geometry is found in one of two places: in the single child of a hierarchical model, or
        // in the model's own buffer with its three vertices.
        if (c.hierarchical) {
            ASSERT_EQ(model->children().size(), 1u);
            EXPECT_EQ(model->children()[0]->texture(), "tex");
            EXPECT_EQ(model->children()[0]->path(), "");
        } else {
            EXPECT_EQ(model->vb().size(), 3u);
        }
        if (c.skeletal) {
            EXPECT_EQ(model->bones().size(), 3u);
        }
    }
}

TEST(ogf_v4, a_child_whose_version_byte_says_3_is_read_as_v4)
{
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_hierarchy));
    // The two children differ in version byte and texture only, so the first shows what the byte 3
    // changes and the second serves as the comparison.
    put_children(b, {visual(mt4_plain, 3, "first"), visual(mt4_plain, 4, "second")});
    std::unique_ptr<xr_ogf> model = load_bytes(b.bytes(), "meshes\\x.ogf");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->path(), "meshes\\x.ogf");
    ASSERT_EQ(model->children().size(), 2u);
    const xr_ogf& child = *model->children()[0];
    // The class of a child follows from its parent, not from its own version byte. The byte is
    // still kept and returned by version(), and names and geometry are read in the v4 layout.
    EXPECT_NE(dynamic_cast<const xr_ogf_v4*>(&child), nullptr);
    EXPECT_EQ(child.version(), 3u);
    EXPECT_EQ(child.texture(), "first");
    EXPECT_EQ(child.shader(), "sh_first");
    EXPECT_EQ(child.vb().size(), 3u);
    // Only the outer model takes the path given to the loader.
    EXPECT_EQ(child.path(), "");
    EXPECT_EQ(model->children()[1]->version(), 4u);
}

// Chunk 18 is read whether stored plain or compressed: other tools write it packed.
TEST(ogf_v4, has_description_follows_chunk_18)
{
    enum class stored { none, plain, compressed };
    // The plain and the compressed form must give the same fields; with no chunk at all only
    // has_description() is checked, and it must be false.
    for (stored how : {stored::none, stored::plain, stored::compressed}) {
        SCOPED_TRACE(int(how));
        const bool with = how != stored::none;
        chunk_builder b = visual();
        if (how == stored::plain)
            b.chunk(ogf4_chunk_description, ogf4_description_payload({}));
        else if (how == stored::compressed)
            b.compressed_chunk(ogf4_chunk_description, ogf4_description_payload({}));
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->has_description(), with);
        if (with) {
            EXPECT_EQ(v4(model).source_name(), "source.object");
            EXPECT_EQ(v4(model).build_name(), "builder");
            EXPECT_EQ(v4(model).build_time(), 1000u);
            EXPECT_EQ(model->revision().owner_name, "creator");
            EXPECT_EQ(model->revision().create_time, 2000u);
            EXPECT_EQ(model->revision().modif_name, "modifier");
            EXPECT_EQ(model->revision().modified_time, 3000u);
        }
    }
}

TEST(ogf_v4, clear_keeps_version_and_type)
{
    std::unique_ptr<xr_ogf> model = load_bytes(sample_ogf4_skinned(), "a.ogf");
    ASSERT_NE(model, nullptr);
    // After clear() the object still says which version and type it is, but everything read from
    // the file is gone: chunk marks, path, children, bones, motions and names.
    model->clear();
    EXPECT_EQ(model->version(), 4u);
    EXPECT_EQ(model->model_type(), u32(mt4_animated_skeleton));
    EXPECT_EQ(model->loaded_chunks(), 0u);
    EXPECT_EQ(model->path(), "");
    EXPECT_TRUE(model->children().empty());
    EXPECT_TRUE(model->bones().empty());
    EXPECT_TRUE(model->motions().empty());
    EXPECT_EQ(model->texture(), "");
    EXPECT_EQ(v4(model).source_name(), "");

    // In a progressive model ib() points into the array of indices(). Clearing must reset this
    // view along with the array, or it would go on pointing at memory that has been released.
    std::unique_ptr<xr_ogf> progressive = load_bytes(sample_ogf4_progressive());
    ASSERT_NE(progressive, nullptr);
    progressive->clear();
    EXPECT_EQ(progressive->ib().size(), 0u);
    EXPECT_EQ(progressive->ib().indices(), nullptr);
    EXPECT_EQ(v4(progressive).windows().size(), 0u);
}

TEST(ogf_v4, geometry_container_references)
{
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    // Six numbers in one chunk: the first three become the vertex buffer reference, the last three
    // the index buffer reference. The model then loads with empty buffers of its own.
    b.open(ogf4_chunk_geom_ref).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).close();
    b.open(ogf4_chunk_fast_path).u32(0).close();
    std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->vb().size(), 0u);
    EXPECT_EQ(model->ib().size(), 0u);
    EXPECT_EQ(v4(model).vb_ref(), (ogf4_buffer_ref{1, 2, 3}));
    EXPECT_EQ(v4(model).ib_ref(), (ogf4_buffer_ref{4, 5, 6}));
    EXPECT_TRUE(model->loaded(ogf4_chunk_geom_ref));
    EXPECT_TRUE(model->loaded(ogf4_chunk_fast_path));

    chunk_builder mixed;
    mixed.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    // Vertices are given twice, by reference and in a chunk. The reference wins and the vertex
    // chunk is not even marked as loaded, while the indices, which have no reference, are read
    // from their chunk.
    mixed.open(ogf4_chunk_vb_ref).u32(7).u32(8).u32(9).close();
    put_geometry(mixed);
    model = load_bytes(mixed.bytes());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(v4(model).vb_ref(), (ogf4_buffer_ref{7, 8, 9}));
    EXPECT_EQ(model->vb().size(), 0u);
    EXPECT_EQ(model->ib().size(), 3u);
    EXPECT_FALSE(model->loaded(ogf4_chunk_vertices));

    // Vertices without indices, in a chunk or by reference, are not enough for a plain model.
    chunk_builder none;
    none.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    none.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, grid_vertices(1, 0)));
    stderr_capture log;
    EXPECT_EQ(load_bytes(none.bytes()), nullptr);
    EXPECT_NE(log.text().find("unexpected code path"), std::string::npos);
}

TEST(ogf_v4, a_progressive_model_answers_its_most_detailed_level)
{
    // 300 indices are 100 triangles; the values repeat 0 to 3, so they stay within the four
    // vertices of the grid.
    std::vector<uint16_t> indices(300);
    for (size_t i = 0; i != indices.size(); ++i)
        indices[i] = uint16_t(i % 4);
    // These are the first and last index of the first window below: it starts at 60 and covers 40
    // triangles, so it ends at 60 + 120 - 1 = 179.
    indices[60] = 3, indices[179] = 2;
    struct window_case {
        ogf_window window;
        bool loads;
    };
    // A window fits when offset + 3 * triangles is at most 300. 60 + 120 = 180 and 0 + 300 = 300
    // fit; 61 + 240 = 301 is one too many and 0 + 303 three. With offset 0xffffffff the sum would
    // wrap to 2 in 32 bits and seem to fit, so the check must not be fooled by overflow.
    const window_case cases[] = {{{60, 40, 4}, true},
                                 {{0, 100, 4}, true},
                                 {{61, 80, 4}, false},
                                 {{0, 101, 4}, false},
                                 {{0xffffffff, 1, 4}, false}};
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.window.offset);
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_progressive_2));
        b.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, grid_vertices(1, 0)));
        b.chunk(ogf4_chunk_indices, ogf4_indices_payload(indices));
        // The second window is smaller; the model must answer with the first.
        b.chunk(ogf4_chunk_windows, ogf_windows_payload({c.window, {0, 1, 1}}));
        stderr_capture quiet;
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_EQ(model != nullptr, c.loads);
        if (!model)
            continue;
        EXPECT_EQ(model->vb().size(), 4u);
        EXPECT_EQ(model->indices().size(), 300u);
        ASSERT_EQ(model->ib().size(), 3u * c.window.num_tris);
        // ib() is a view, not a copy: it starts at the window's offset inside indices() and does
        // not own the memory, so it is valid only as long as that array is.
        EXPECT_EQ(model->ib().indices(), model->indices().indices() + c.window.offset);
        EXPECT_FALSE(model->ib().owner());
        EXPECT_EQ(v4(model).windows().size(), 2u);
    }

    // Type 11 reads no windows: its view stays empty.
    std::unique_ptr<xr_ogf> tree = load_bytes(minimal_model(mt4_progressive_tree).bytes());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->ib().size(), 0u);
    EXPECT_EQ(tree->indices().size(), 3u);
    EXPECT_EQ(v4(tree).swi_ref(), 77u);

    // Without windows a progressive model does not load.
    stderr_capture quiet;
    EXPECT_EQ(load_bytes(visual(mt4_progressive).bytes()), nullptr);
}

TEST(ogf_v4, the_lod_chunk_holds_a_string_up_to_256_bytes)
{
    struct lod_case {
        size_t size;
        bool compressed;
    };
    // The sizes are 256, the largest that is still read as a string, and 10, a short one; the
    // largest is tried compressed as well.
    for (const lod_case& c : {lod_case{256, false}, lod_case{10, false}, lod_case{256, true}}) {
        SCOPED_TRACE(c.size);
        chunk_builder payload;
        // The text takes eight bytes with its terminating zero, so the filler brings the payload
        // to the wanted size: 256 - 8 = 248 bytes, or 10 - 8 = 2.
        payload.str("lod\\far").fill(c.size - 8, 0);
        chunk_builder b = minimal_model(mt4_rigid_skeleton);
        if (c.compressed)
            b.compressed_chunk(ogf4_chunk_lods, payload);
        else
            b.chunk(ogf4_chunk_lods, payload);
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->extra_text(), "lod\\far");
        EXPECT_TRUE(model->lods().empty());
        EXPECT_TRUE(model->loaded(ogf4_chunk_lods));
    }

    // Past 256 bytes the chunk holds models.
    chunk_builder lods;
    lods.chunk(0, visual(mt4_plain, 4, "lod0")).chunk(1, visual(mt4_plain, 4, "lod1"));
    lods.open(2).fill(40, 0).close();  // zeros are no model
    // Guards the test itself: at 256 bytes or fewer the chunk would be read as a string and the
    // models in it never looked at.
    ASSERT_GT(lods.size(), 256u);
    for (bool compressed : {false, true}) {
        chunk_builder b = minimal_model(mt4_rigid_skeleton);
        if (compressed)
            b.compressed_chunk(ogf4_chunk_lods, lods);
        else
            b.chunk(ogf4_chunk_lods, lods);
        stderr_capture log;
        // One bad entry is enough to fail the whole model, even though the two before it are good.
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        // Sub-chunk 2 is no model: its header is missing.
        EXPECT_EQ(model, nullptr) << log.text();
    }
    chunk_builder good;
    good.chunk(0, visual(mt4_plain, 4, "lod0")).chunk(1, visual(mt4_plain, 4, "lod1"));
    // Entries are read by id from 0 until one is absent. Ids 0 and 1 are there and 2 is not, so
    // reading ends before 7; the same zeros under id 2 failed the load above.
    good.open(7).fill(40, 0).close();  // after a missing id: not read
    ASSERT_GT(good.size(), 256u);
    chunk_builder b = minimal_model(mt4_rigid_skeleton);
    b.compressed_chunk(ogf4_chunk_lods, good);
    std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->lods().size(), 2u);
    EXPECT_EQ(model->lods()[1]->texture(), "lod1");
    EXPECT_EQ(model->extra_text(), "");
}

TEST(ogf_v4, motion_references)
{
    // Starts from the rigid skeleton because it has bones and children but no motion reference.
    // The list of references is added, and the type is changed in the finished bytes afterwards.
    chunk_builder list = minimal_model(mt4_rigid_skeleton);
    list.open(ogf4_chunk_motion_refs).u32(3).str("a").str("b").str("c").close();
    std::vector<uint8_t> bytes = list.bytes();
    // Offset 9: the chunk's id and size take eight bytes, then comes the version byte, then the
    // type.
    bytes[sizeof(u32) * 2 + 1] = mt4_animated_skeleton;  // the header's type byte
    std::unique_ptr<xr_ogf> model = load_bytes(bytes);
    ASSERT_NE(model, nullptr);
    // The separate strings of the list are joined with commas in file order.
    EXPECT_EQ(model->motion_refs(), "a,b,c");
    EXPECT_TRUE(model->motions().empty());

    // The other form, a chunk with one string, is returned through the same method as it stands.
    std::unique_ptr<xr_ogf> single = load_bytes(minimal_model(mt4_animated_skeleton).bytes());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->motion_refs(), "actors\\stalker");

    // No references and no motions: the animated skeleton is broken.
    chunk_builder bare = minimal_model(mt4_rigid_skeleton);
    // The same change of type as above but with no references added, so the lack of motions is the
    // only fault.
    bytes = bare.bytes();
    bytes[sizeof(u32) * 2 + 1] = mt4_animated_skeleton;
    stderr_capture log;
    EXPECT_EQ(load_bytes(bytes), nullptr);
    EXPECT_NE(log.text().find("assertion failed"), std::string::npos);
}

TEST(ogf_v4, bones_and_ik_data)
{
    std::unique_ptr<xr_ogf> model = load_bytes(minimal_model(mt4_rigid_skeleton).bytes());
    ASSERT_NE(model, nullptr);
    const xr_bone_vec& bones = model->bones();
    ASSERT_EQ(bones.size(), 3u);
    // The bones are objects of the class nested in xr_ogf_v4, although the list is reached through
    // the base model.
    EXPECT_NE(dynamic_cast<const xr_ogf_v4::bone_io*>(bones[0].get()), nullptr);
    EXPECT_EQ(bones[1]->name(), "spine");
    EXPECT_EQ(bones[1]->vmap_name(), "spine");
    // The file names parents by string; the loader turns each name into a pointer to a bone in the
    // same list. Ids are positions in that list, so head, the third, has id 2.
    EXPECT_EQ(bones[1]->parent(), bones[0].get());
    EXPECT_EQ(bones[2]->parent(), bones[1].get());
    EXPECT_EQ(bones[2]->id(), 2u);
    EXPECT_EQ(bones[1]->gamemtl(), "objects\\small_weapon");
    EXPECT_EQ(bones[2]->shape().rest[47], 0x22);
    // From here on the values come from the IK chunk, which is matched to the bones by position.
    // Bone 0 is used to check that its fields are read in the right order and at full width.
    EXPECT_EQ(bones[0]->ik_data().type, 2u);
    EXPECT_EQ(bones[0]->ik_data().limits[2].damping_factor, 1.2f);
    EXPECT_EQ(bones[0]->ik_data().damping_factor, 1.4f);
    EXPECT_EQ(bones[0]->ik_flags(), 1u);
    EXPECT_EQ(bones[0]->break_torque(), 6.0f);
    EXPECT_EQ(bones[0]->friction(), 0.5f);
    EXPECT_EQ(bones[0]->bind_rotate(), xr_vector3({0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(bones[0]->bind_offset(), xr_vector3({1, 2, 3}));
    EXPECT_EQ(bones[0]->bind_length(), 0.5f);
    EXPECT_EQ(bones[0]->mass(), 7.0f);
    EXPECT_EQ(bones[0]->center_of_mass(), xr_vector3({0.5f, 0.25f, 0.125f}));
    EXPECT_TRUE(model->loaded(ogf4_chunk_ik_data));

    struct broken_case {
        const char* name;
        std::vector<ogf_bone> names;
        std::vector<ogf_bone> ik;
    };
    // Three copies of the good bones, each with one fault: a parent that names no bone, a wrong
    // record version, and one record too few.
    std::vector<ogf_bone> orphan = sample_bones(), version_2 = sample_bones(), short_ik = sample_bones();
    orphan[2].parent = "nobody";
    version_2[1].ik_version = 2;
    short_ik.pop_back();
    for (const broken_case& c : {broken_case{"parent names no bone", orphan, orphan},
                                 broken_case{"IK record version 2", sample_bones(), version_2},
                                 broken_case{"IK records fewer than bones", sample_bones(), short_ik}}) {
        SCOPED_TRACE(c.name);
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_rigid_skeleton));
        put_children(b, {visual()});
        // Names and IK records come from separate lists, so a case can break one and leave the
        // other intact. The orphan case passes the same list to both.
        b.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(c.names));
        b.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(c.ik));
        stderr_capture log;
        EXPECT_EQ(load_bytes(b.bytes()), nullptr);
        EXPECT_NE(log.text().find("[bug]"), std::string::npos);
    }

    // A skeleton without bone names.
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_rigid_skeleton));
    put_children(b, {visual()});
    stderr_capture log;
    EXPECT_EQ(load_bytes(b.bytes()), nullptr);
    EXPECT_NE(log.text().find("unexpected code path"), std::string::npos);
}

TEST(ogf_v4, found_chunks_must_be_plain_and_opened_chunks_may_be_compressed)
{
    // Opened: children, user data, windows, motion parameters and keys.
    std::unique_ptr<xr_ogf> skinned = load_bytes(sample_ogf4_skinned());
    ASSERT_NE(skinned, nullptr);
    EXPECT_EQ(skinned->children().size(), 2u);
    EXPECT_EQ(skinned->user_data(), "[ik]\nbones = 3");
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_hierarchy));
    // The list of children is compressed as a whole; the chunks of the children inside it are
    // plain.
    b.compressed_chunk(ogf4_chunk_children, chunk_builder().chunk(0, visual()).chunk(1, visual()));
    std::unique_ptr<xr_ogf> packed = load_bytes(b.bytes());
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->children().size(), 2u);

    // Found: header, texture, vertices, indices, bone names.
    struct found_case {
        uint32_t id;
        uint8_t type;
    };
    // Each chunk is paired with a model type that has to read it, so that compressing it cannot go
    // unnoticed.
    for (const found_case& c :
         {found_case{ogf_chunk_header, mt4_plain}, found_case{ogf4_chunk_texture, mt4_plain},
          found_case{ogf4_chunk_vertices, mt4_plain}, found_case{ogf4_chunk_indices, mt4_plain},
          found_case{ogf4_chunk_bone_names, mt4_rigid_skeleton}, found_case{ogf4_chunk_ik_data, mt4_rigid_skeleton}}) {
        SCOPED_TRACE(c.id);
        chunk_builder original = minimal_model(c.type);
        // The minimal models have no texture chunk of their own at the top level. Without this one
        // the texture case would find nothing to compress.
        original.chunk(ogf4_chunk_texture, ogf_texture_payload("t", "s"));
        // Rebuild with the chunk compressed.
        std::vector<uint8_t> bytes = original.bytes();
        chunk_builder rebuilt;
        size_t p = 0;
        bool done = false;
        // Walks the top-level chunks only: four bytes of id, four of size, then the payload, so
        // the next chunk starts 8 + size further on. Children are copied as part of their chunk's
        // payload.
        while (p + 8 <= bytes.size()) {
            uint32_t id, size;
            // The fields are copied out with memcpy because a chunk may start at an unaligned
            // position.
            std::memcpy(&id, &bytes[p], 4);
            std::memcpy(&size, &bytes[p + 4], 4);
            // Only the first chunk with the wanted id is compressed; the others are copied
            // unchanged and in order.
            if (id == c.id && !done) {
                rebuilt.compressed_chunk(id, &bytes[p + 8], size);
                done = true;
            } else {
                rebuilt.chunk(id, &bytes[p + 8], size);
            }
            p += 8 + size;
        }
        ASSERT_TRUE(done);
        // The plain file must load, so the failure below can come only from the compression.
        ASSERT_NE(load_bytes(original.bytes()), nullptr);
        stderr_capture log;
        EXPECT_EQ(load_bytes(rebuilt.bytes()), nullptr);
        EXPECT_NE(log.text().find("[bug]"), std::string::npos);
    }
}

TEST(ogf_v4, a_file_ending_in_a_zero_size_chunk_loads)
{
    for (const std::vector<uint8_t>& sample :
         {sample_ogf4_static(), sample_ogf4_skinned(), sample_ogf4_progressive()}) {
        chunk_builder b;
        // Appends a bare chunk header with id 0 and size 0, so the file ends right after it with
        // no payload to read.
        b.raw(sample).header(0, 0);
        std::unique_ptr<xr_ogf> model = load_bytes(b.bytes());
        ASSERT_NE(model, nullptr);
    }
}

TEST(ogf_v4, nesting_has_a_limit)
{
    // Each round wraps the model so far as the only child of a new hierarchy model, which makes
    // 100 levels around the plain one. The loader has to refuse this instead of recursing as deep
    // as a file asks.
    chunk_builder inner = visual();
    for (int depth = 0; depth != 100; ++depth) {
        chunk_builder outer;
        outer.chunk(ogf_chunk_header, ogf4_header_payload(mt4_hierarchy));
        put_children(outer, {inner});
        inner = std::move(outer);
    }
    stderr_capture log;
    EXPECT_EQ(load_bytes(inner.bytes()), nullptr);
    EXPECT_NE(log.text().find("[bug]"), std::string::npos);

    // Ten levels stay well within the limit, so nesting as such is allowed.
    chunk_builder shallow = visual();
    for (int depth = 0; depth != 10; ++depth) {
        chunk_builder outer;
        outer.chunk(ogf_chunk_header, ogf4_header_payload(mt4_hierarchy));
        put_children(outer, {shallow});
        shallow = std::move(outer);
    }
    EXPECT_NE(load_bytes(shallow.bytes()), nullptr);

    // The limit and its words are those of both versions.
    auto nested = [](unsigned depth) {
        chunk_builder model = visual();
        for (unsigned i = 0; i != depth; ++i) {
            chunk_builder outer;
            outer.chunk(ogf_chunk_header, ogf4_header_payload(mt4_hierarchy));
            put_children(outer, {model});
            model = std::move(outer);
        }
        return model.bytes();
    };
    // Checks both sides of the limit: max_nesting wrappers load, one more is refused. The message
    // spells out 32, so changing the constant means changing this text too.
    EXPECT_NE(load_bytes(nested(xr_ogf::max_nesting)), nullptr);
    stderr_capture deeper;
    EXPECT_EQ(load_bytes(nested(xr_ogf::max_nesting + 1)), nullptr);
    EXPECT_NE(deeper.text().find("models nested more than 32 deep"), std::string::npos) << deeper.text();
}

// Packs four 16-bit fields: texture in bits 0 to 15, shader in 16 to 31, a fixed 0xffff in 32 to
// 47, and flags in 48 to 63. Thus (1, 0, 0) gives 0x0000ffff00000001. Each value is widened before
// its shift, because a u16 would be promoted to int only and shifts of 32 or 48 would not fit.
xr_surface_key surface_key(u16 texture, u16 shader, u16 flags)
{
    return xr_surface_key(texture) | xr_surface_key(shader) << 16 | xr_surface_key(0xffff) << 32 |
           xr_surface_key(flags) << 48;
}

TEST(ogf_v4, surfaces_of_plain_and_hierarchical_models)
{
    std::unique_ptr<xr_ogf> plain = load_bytes(visual(mt4_plain, 4, "wood").bytes());
    ASSERT_NE(plain, nullptr);
    // In this plain model index 0 stands for its own texture and shader.
    std::unique_ptr<xr_surface> s = plain->create_surface(surface_key(0, 0, 2));
    EXPECT_EQ(s->texture(), "wood");
    EXPECT_EQ(s->eshader(), "sh_wood");
    EXPECT_EQ(s->gamemtl(), "default_object");
    EXPECT_EQ(s->flags(), 0u);
    // Bit 8 of the key's flags turns into surface flag 1; bit 2 alone, as in the key above, gives
    // 0.
    EXPECT_EQ(plain->create_surface(surface_key(0, 0, 2 | 8))->flags(), 1u);

    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_hierarchy));
    put_children(b, {visual(mt4_plain, 4, "a"), visual(mt4_plain, 4, "b")});
    std::unique_ptr<xr_ogf> tree = load_bytes(b.bytes());
    ASSERT_NE(tree, nullptr);
    // Texture and shader are looked up separately, each by its own index among the children:
    // texture 1 comes from the second child, shader 0 from the first.
    s = tree->create_surface(surface_key(1, 0, 0));
    EXPECT_EQ(s->texture(), "b");
    EXPECT_EQ(s->eshader(), "sh_a");
    // With two children the valid indices are 0 and 1, so 2 is the first past the end. The
    // assertion ends the process, which is why gtest runs the statement in a process of its own.
    EXPECT_DEATH(tree->create_surface(surface_key(2, 0, 0)), "assertion failed");
}

TEST(ogf_v4, to_editable_builds_one_mesh_from_the_children)
{
    std::unique_ptr<xr_ogf> model = load_bytes(sample_ogf4_skinned());
    ASSERT_NE(model, nullptr);
    // The triangles have to be counted before the conversion, since to_editable() empties the list
    // of children. The sum is then compared with the faces of the one merged mesh.
    size_t triangles = 0;
    for (const auto& child : model->children())
        triangles += child->ib().size() / 3;
    model->to_editable();
    EXPECT_TRUE(model->children().empty());
    EXPECT_TRUE(model->lods().empty());
    ASSERT_EQ(model->meshes().size(), 1u);
    EXPECT_EQ(model->meshes()[0]->faces().size(), triangles);
    // Each of the two children has its own texture and so yields its own surface, in the order of
    // the children.
    ASSERT_EQ(model->surfaces().size(), 2u);
    EXPECT_EQ(model->surfaces()[0]->texture(), "act\\body");
    EXPECT_EQ(model->surfaces()[1]->texture(), "act\\head");
    // One weight map per bone the influences name, after the texture-coordinate map.
    EXPECT_GE(model->meshes()[0]->vmaps().size(), 2u);
}

TEST(ogf_v4, files_through_the_file_system)
{
    temp_dir dir;
    ASSERT_TRUE(dir.write("Wpn_AK74.ogf", sample_ogf4_skinned()));
    std::string path = dir.file("Wpn_AK74.ogf");
    std::unique_ptr<xr_ogf> model = load_ogf(path.c_str());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->path(), path);
    EXPECT_EQ(model->bones().size(), 3u);

    stderr_capture log;
    // A file that does not exist gives null without a message, unlike a broken file, so the log
    // must stay empty.
    EXPECT_EQ(load_ogf(dir.file("missing.ogf").c_str()), nullptr);
    EXPECT_EQ(log.text(), "");

    xr_file_system& fs = xr_file_system::instance();
    // Registers the temporary directory under a name, so that the loads below go through the file
    // system's aliases and not through a full path.
    ASSERT_NE(fs.add_alias("$ogf_test$", dir.path().c_str(), ""), nullptr);
    // Here the object exists before the load and load() reports success as a bool, whereas
    // load_ogf() creates the model and returns null on failure.
    xr_ogf_v4 by_alias;
    EXPECT_TRUE(by_alias.load("$ogf_test$", "Wpn_AK74.ogf"));
    EXPECT_EQ(by_alias.motions().size(), 2u);
    xr_ogf_v4 missing;
    EXPECT_FALSE(missing.load("$ogf_test$", "missing.ogf"));

    ASSERT_TRUE(dir.write("broken.ogf", visual(mt4_particle_group).bytes()));
    xr_ogf_v4 broken;
    EXPECT_FALSE(broken.load("$ogf_test$", "broken.ogf"));
    // The object outlives its failed load, so it must not keep marks of the chunks read before the
    // failure.
    EXPECT_EQ(broken.loaded_chunks(), 0u);
    // The file system is a single shared instance; the alias would otherwise remain for the tests
    // that run after this one in the same process.
    fs.reset();
}

TEST(ogf_v4, the_skinned_sample)
{
    std::unique_ptr<xr_ogf> model = load_bytes(sample_ogf4_skinned());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->skeletal());
    // The text comes from the chunk for levels of detail, which is short enough here to be a
    // string.
    EXPECT_EQ(model->extra_text(), "lod\\far");
    ASSERT_EQ(model->children().size(), 2u);
    const xr_vbuf& two = model->children()[0]->vb();
    EXPECT_EQ(two.size(), 9u);
    EXPECT_EQ(two.signature(), 0x17u);
    const xr_vbuf& four = model->children()[1]->vb();
    EXPECT_EQ(four.size(), 4u);
    // Six indices are two triangles over the four vertices.
    EXPECT_EQ(model->children()[1]->ib().size(), 6u);
    ASSERT_EQ(model->partitions().size(), 1u);
    EXPECT_EQ(model->partitions()[0]->name(), "body");
    EXPECT_EQ(model->partitions()[0]->bones().size(), 3u);
    ASSERT_EQ(model->motions().size(), 2u);
    // The motions keep an order that is not alphabetical: walk comes before idle.
    EXPECT_EQ(model->motions()[0]->name(), "walk");
    EXPECT_EQ(model->motions()[1]->name(), "idle");
    // There is one track for each of the three bones, which shows that the keys were read and
    // attached to the motion defined in the parameters chunk.
    EXPECT_EQ(model->motions()[1]->bone_motions().size(), 3u);
    EXPECT_TRUE(model->loaded(ogf4_chunk_motions));
    EXPECT_TRUE(model->loaded(ogf4_chunk_smparams));
}

}  // namespace
}  // namespace brakka
