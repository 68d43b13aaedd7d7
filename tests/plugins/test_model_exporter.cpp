// The exporter's conversions, run on an in-memory host model: the host model as an editable
// object and the host animation as a skeletal motion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brakka_desktop.h"
#include "ms3d_export.h"
#include "ms3d_ogf_import.h"
#include "ms_model.h"
#include "object_fixtures.h"
#include "ogf_fixtures.h"
#include "run_program.h"
#include "synthetic_models.h"
#include "temp_dir.h"
#include "xr_object.h"
#include "xr_ogf.h"
#include "xr_reader.h"
#include "xr_skl_motion.h"
#include "xr_vmap.h"

using namespace brakka;

namespace {

struct host_model {
    host::model data;
    msModel* handle() { return host::to_handle(&data); }

    // The name is built after the element is added, so the numbering starts at material1. Tests
    // finish with the returned reference before adding another material, and they treat bones the
    // same way, so none depends on references surviving growth of the container.
    host::material& material(const char* texture, const char* comment = "")
    {
        host::material& m = data.materials.emplace_back();
        m.name = "material" + std::to_string(data.materials.size());
        m.diffuse_texture = texture;
        m.comment = comment;
        return m;
    }
    host::bone& bone(const char* name, const char* parent = "", host::vec3 position = {}, host::vec3 rotation = {})
    {
        host::bone& b = data.bones.emplace_back();
        b.name = name;
        b.parent = parent;
        b.position = position;
        b.rotation = rotation;
        return b;
    }
};

// A mesh with one triangle per call of tri, every corner with its own normal entry.
struct mesh_maker {
    host::mesh& mesh;

    // Returns the index that triangles use to name the vertex. Indices are 16 bits wide, so a mesh
    // built here must stay within 65,536 vertices, and the same holds for normals. A bone of -1
    // leaves the vertex unattached.
    u16 vertex(host::vec3 p, host::vec2 uv = {0, 0}, int bone = -1)
    {
        host::vertex& v = mesh.vertices.emplace_back();
        v.position = p;
        v.texcoord = uv;
        v.bone = bone;
        return u16(mesh.vertices.size() - 1);
    }
    u16 normal(host::vec3 n)
    {
        mesh.normals.push_back(n);
        return u16(mesh.normals.size() - 1);
    }
    // All three corners name the one new normal, which makes the triangle flat-shaded. Smooth
    // shading needs the normal indices set by hand, as the mixed model does further down.
    void tri(u16 a, u16 b, u16 c, host::vec3 n = {0, 0, 1})
    {
        host::triangle& t = mesh.add_triangle();
        t.vertices = {a, b, c};
        const u16 k = normal(n);
        t.normals = {k, k, k};
    }
};

// The material is an index into the model's list and is not checked here; -1 stands for a mesh
// without one. The returned maker refers to the mesh inside the model, so it should be done with
// before another mesh is added.
mesh_maker add_mesh(host_model& m, int material = 0)
{
    host::mesh& mesh = m.data.meshes.emplace_back();
    mesh.material = material;
    return {mesh};
}

// A host triangle of the (x, y) plane.
void add_triangle_mesh(host_model& m, int material = 0)
{
    mesh_maker mm = add_mesh(m, material);
    const u16 a = mm.vertex({0, 0, 0}, {0, 0});
    const u16 b = mm.vertex({1, 0, 0}, {1, 0});
    const u16 c = mm.vertex({0, 1, 0}, {0, 1});
    mm.tri(a, b, c);
}

// Owns the temporary directory together with the outcome, so the written file is still there when
// a test looks for it. The starting values read as a failure until an export has run.
struct exported {
    temp_dir dir;
    int result = -1;
    xr_object object;
    bool loaded = false;
};

// The file is read back only after the exporter returned 0. A refused export therefore leaves
// loaded false and the object empty, and a test can still check the directory for a file that
// should not exist.
std::unique_ptr<exported> export_object(host_model& m)
{
    auto e = std::make_unique<exported>();
    const std::string path = e->dir.file("out.object");
    e->result = model_exporter(m.handle()).export_object(path.c_str());
    if (e->result == 0)
        e->loaded = e->object.load_object(path.c_str());
    return e;
}

TEST(export_object, geometry_follows_the_engine_conventions)
{
    host_model m;
    m.material("wood.dds");
    m.bone("root", "", {0, 0, 0}, {0.3f, 0, 0});
    mesh_maker mm = add_mesh(m);
    const u16 a = mm.vertex({1, 2, 3}, {0.25f, 0.5f}, 0);
    const u16 b = mm.vertex({4, 5, 6}, {0.5f, 0.5f}, 0);
    const u16 c = mm.vertex({7, 8, 10}, {0.75f, 0.5f}, 0);
    mm.tri(a, b, c);
    auto e = export_object(m);
    ASSERT_EQ(e->result, 0);
    ASSERT_TRUE(e->loaded);
    ASSERT_EQ(e->object.meshes().size(), 1u);
    const xr_mesh& mesh = *e->object.meshes()[0];
    ASSERT_EQ(mesh.faces().size(), 1u);
    const xr_face& f = mesh.faces()[0];
    // The host corners (0, 1, 2) become the engine corners (2, 1, 0), points mirrored in z.
    EXPECT_EQ(mesh.points()[f.v[0]], (xr_vector3{7, 8, -10}));
    EXPECT_EQ(mesh.points()[f.v[1]], (xr_vector3{4, 5, -6}));
    EXPECT_EQ(mesh.points()[f.v[2]], (xr_vector3{1, 2, -3}));
    ASSERT_EQ(e->object.bones().size(), 1u);
    const xr_bone& bone = *e->object.bones()[0];
    // The mirroring in z that negates the points also reverses the sense of a rotation about x, so
    // the host's 0.3 is stored as -0.3.
    EXPECT_NEAR(bone.bind_rotate().x, -0.3f, 1e-6f);
    EXPECT_NEAR(bone.bind_rotate().y, 0.f, 1e-6f);
    EXPECT_NEAR(bone.bind_rotate().z, 0.f, 1e-6f);
    EXPECT_EQ(bone.vmap_name(), "root");
    EXPECT_EQ(e->object.flags(), u32(object_flag_skeletal));
    // A skeleton that is not the standard character gets a single partition holding its bones.
    ASSERT_EQ(e->object.partitions().size(), 1u);
    EXPECT_EQ(e->object.partitions()[0]->bones(), (std::vector<std::string>{"root"}));
    // The texture coordinates of each corner.
    ASSERT_GE(mesh.vmaps().size(), 1u);
    const auto* uv = dynamic_cast<const xr_uv_vmap*>(mesh.vmaps()[0].get());
    ASSERT_NE(uv, nullptr);
    // Engine corner 0 is host corner 2, so the lookup from face to reference to map entry must end
    // at that vertex's u of 0.75. An exporter that reversed the points but not the references
    // would give 0.25 here.
    EXPECT_EQ(uv->uvs()[mesh.vmrefs()[f.ref[0]][0].index], (xr_vector2{0.75f, 0.5f}));
}

// Each row takes away one thing the export requires. A refusal has to come before the output file
// is created, hence the check on the directory as well as on the result.
TEST(export_object, refused_models_write_nothing)
{
    struct row {
        const char* name;
        bool materials;
        bool meshes;
        bool normals;
    };
    const row rows[] = {
        {"no materials", false, true, true},
        {"no meshes", true, false, true},
        {"no vertex normals", true, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        host_model m;
        if (r.materials)
            m.material("a.dds");
        if (r.meshes)
            add_triangle_mesh(m);
        // The triangle keeps its normal index 0 although the list is now empty, so the exporter
        // must refuse the model before it looks that index up.
        if (!r.normals)
            m.data.meshes.front().normals.clear();
        auto e = export_object(m);
        EXPECT_EQ(e->result, -1);
        EXPECT_FALSE(e->dir.exists("out.object"));
    }
}

// Vertices a and b have different indices but the same position, so a test on indices alone would
// let the triangle through. Losing the last face is not an error: the export succeeds and the
// object keeps one mesh without faces.
TEST(export_object, every_degenerate_triangle_gives_an_empty_mesh)
{
    host_model m;
    m.material("a.dds");
    mesh_maker mm = add_mesh(m);
    const u16 a = mm.vertex({0, 0, 0});
    const u16 b = mm.vertex({0, 0, 0});
    const u16 c = mm.vertex({1, 0, 0});
    mm.tri(a, b, c);
    auto e = export_object(m);
    ASSERT_EQ(e->result, 0);
    ASSERT_EQ(e->object.meshes().size(), 1u);
    EXPECT_TRUE(e->object.meshes()[0]->faces().empty());
}

TEST(export_object, triangle_naming_a_missing_vertex_fails)
{
    host_model m;
    m.material("a.dds");
    add_triangle_mesh(m);
    // The mesh has vertices 0 to 2 only, so index 9 must be caught before it is used to read a
    // position.
    m.data.meshes.front().triangles.front().vertices[1] = 9;
    EXPECT_EQ(export_object(m)->result, -1);
}

TEST(ms3d_mesh_builder, influences_from_integer_percentages)
{
    struct row {
        int bone;
        std::array<int, 3> extra;
        std::array<int, 3> weights;
        std::vector<std::pair<u32, f32>> expected;
    };
    // The first percentage belongs to the vertex's main bone and the next two to the first two
    // extra bones. A third extra bone gets what is left: 100 - 40 - 30 - 20 = 10 for bone 5 in the
    // last row. With no extra bones the main bone takes the full weight, and a vertex without a
    // bone falls to bone 0.
    const row rows[] = {
        {4, {-1, -1, -1}, {0, 0, 0}, {{4, 1.f}}},
        {-1, {-1, -1, -1}, {0, 0, 0}, {{0, 1.f}}},
        {4, {7, 9, -1}, {50, 30, 20}, {{4, 0.5f}, {7, 0.3f}, {9, 0.2f}}},
        // Sorted by weight, largest first.
        {4, {7, -1, -1}, {25, 75, 0}, {{7, 0.75f}, {4, 0.25f}}},
        {1, {2, 3, 5}, {40, 30, 20}, {{1, 0.4f}, {2, 0.3f}, {3, 0.2f}, {5, f32(10) / 100.f}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bone);
        host_model m;
        m.material("a.dds");
        // Ten bones cover the highest index the rows use, 9, so each influence names a bone that
        // exists.
        for (int i = 0; i != 10; ++i)
            m.bone(("b" + std::to_string(i)).c_str());
        mesh_maker mm = add_mesh(m);
        const u16 a = mm.vertex({0, 0, 0});
        mm.mesh.vertices[a].bone = r.bone;
        mm.mesh.vertices[a].bones = r.extra;
        mm.mesh.vertices[a].weights = r.weights;
        const u16 b = mm.vertex({1, 0, 0});
        const u16 c = mm.vertex({0, 1, 0});
        mm.tri(a, b, c);
        ms3d_mesh_builder builder;
        ASSERT_EQ(builder.build(m.handle(), true), 0);
        // The point (0, 0, 0) sorts first.
        ASSERT_EQ(builder.points()[0], (xr_vector3{0, 0, 0}));
        // Influences are looked up at index 0 just like the point, so the result belongs to vertex
        // a only because the check above found its position there. The other two vertices have no
        // bone and would give different entries. Weights are then compared exactly, with no
        // tolerance.
        const xr_mesh_influence& influence = builder.b_influences()[0];
        ASSERT_EQ(influence.count, r.expected.size());
        for (size_t k = 0; k != r.expected.size(); ++k) {
            EXPECT_EQ(influence.entries[k].bone, r.expected[k].first);
            EXPECT_EQ(influence.entries[k].weight, r.expected[k].second);
        }
    }
}

// Points are merged by position across meshes, while normals and texture coordinates are counted
// on their own: two triangles on the same corners give 3 points, 2 normals and 3 texture
// coordinates, yet stay two faces.
TEST(ms3d_mesh_builder, surface_keys_and_welding)
{
    host_model m;
    m.material("a.dds");
    add_triangle_mesh(m, -1);
    // A second mesh on the same three positions, other normal: welds to the same points.
    add_triangle_mesh(m, 0);
    m.data.meshes.back().normals[0] = {0, 1, 0};
    ms3d_mesh_builder builder;
    ASSERT_EQ(builder.build(m.handle(), false), 0);
    EXPECT_EQ(builder.points().size(), 3u);
    EXPECT_EQ(builder.b_normals().size(), 2u);
    EXPECT_EQ(builder.b_texcoords().size(), 3u);
    ASSERT_EQ(builder.b_faces().size(), 2u);
    // The low 16 bits of a surface key hold the material. The mesh without one shows up as 32767,
    // which is -1 cut to its low 15 bits, so it stays distinct from material 0. Sorting keeps the
    // check independent of the order of the faces.
    std::vector<u64> materials;
    for (const auto& f : builder.b_faces())
        materials.push_back(f.surface & 0xffff);
    std::sort(materials.begin(), materials.end());
    EXPECT_EQ(materials, (std::vector<u64>{0, 32767}));
    for (const auto& f : builder.b_faces()) {
        // Above the material both keys carry the same bits, so these two faces differ in their
        // surface only by material. The smoothing group is still -1 at this stage.
        EXPECT_EQ(f.surface >> 16, 0x0002ffffffffull);
        EXPECT_EQ(f.sgroup, -1);
        EXPECT_EQ(f.tag, 0);
    }
}

TEST(export_object, back_to_back_pair_comes_back_as_one_two_sided_face)
{
    host_model m;
    m.material("a.dds");
    mesh_maker mm = add_mesh(m);
    const u16 a = mm.vertex({0, 0, 0}, {0, 0});
    const u16 b = mm.vertex({1, 0, 0}, {1, 0});
    const u16 c = mm.vertex({0, 1, 0}, {0, 1});
    mm.tri(a, b, c, {0, 0, 1});
    // Swapping b and c reverses the winding, and the normal points the other way but is 0.0005 too
    // long. The pair is still recognised, so opposite normals are compared with a tolerance and
    // not bit for bit.
    mm.tri(a, c, b, {0, 0, -1.0005f});
    auto e = export_object(m);
    ASSERT_EQ(e->result, 0);
    ASSERT_EQ(e->object.meshes()[0]->faces().size(), 1u);
    ASSERT_EQ(e->object.surfaces().size(), 1u);
    EXPECT_TRUE(e->object.surfaces()[0]->two_sided());
}

TEST(export_object, textures_and_material_comments)
{
    struct row {
        const char* texture;
        const char* comment;
        bool skeletal;
        const char* want_texture;
        const char* eshader;
        const char* gamemtl;
        bool two_sided;
    };
    // A full path is cut after its textures folder but keeps its extension, unlike in the
    // information report; a path without that folder is used whole. The models with a bone name
    // their engine shader under shader, the ones without under eshader. A null gamemtl means that
    // the comment sets none and the surface default is expected.
    const row rows[] = {
        {"c:\\game\\gamedata\\textures\\act\\act_stalker_1.dds",
         "texture = act\\act_stalker_1.dds\r\nshader = models\\model", true, "act\\act_stalker_1.dds", "models\\model",
         nullptr, false},
        {"wood\\plank.dds", "shader = models\\model\r\ntwo_sided = true", true, "wood\\plank.dds", "models\\model",
         nullptr, true},
        {"a.dds", "eshader = def_shaders\\def_vertex\r\ncshader = default\r\ngamemtl = wood\r\ntwo_sided = true", false,
         "a.dds", "def_shaders\\def_vertex", "wood", true},
        {"a.dds", "eshader = def_shaders\\def_vertex\r\ncshader = default\r\ngamemtl = wood", false, "a.dds",
         "def_shaders\\def_vertex", "wood", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.comment);
        host_model m;
        m.material(r.texture, r.comment);
        // One bone is enough to make the model skeletal, which selects the form of material
        // comment that the row uses.
        if (r.skeletal)
            m.bone("root");
        add_triangle_mesh(m);
        auto e = export_object(m);
        ASSERT_EQ(e->result, 0);
        ASSERT_EQ(e->object.surfaces().size(), 1u);
        const xr_surface& s = *e->object.surfaces()[0];
        EXPECT_EQ(s.texture(), r.want_texture);
        EXPECT_EQ(s.eshader(), r.eshader);
        if (r.gamemtl)
            EXPECT_EQ(s.gamemtl(), r.gamemtl);
        else
            EXPECT_EQ(s.gamemtl(), xr_surface(true).gamemtl());
        EXPECT_EQ(s.two_sided(), r.two_sided);
    }
}

// The builder keys such faces apart from material 0, but the exporter still has to give them a
// texture. It takes the first material's, and the unused second one adds no surface.
TEST(export_object, meshes_without_material_take_the_first)
{
    host_model m;
    m.material("first.dds");
    m.material("second.dds");
    add_triangle_mesh(m, -1);
    auto e = export_object(m);
    ASSERT_EQ(e->result, 0);
    ASSERT_EQ(e->object.surfaces().size(), 1u);
    EXPECT_EQ(e->object.surfaces()[0]->texture(), "first.dds");
}

TEST(export_object, user_data_motion_references_and_bone_materials)
{
    struct row {
        const char* model_comment;
        const char* mesh_comment;
        const char* bone_comment;
        const char* user_data;
        const char* motion_refs;
        const char* gamemtl;
    };
    // Three comments go to three places: the model's becomes user data, the first mesh's becomes
    // motion references and the bone's becomes its game material. In the second row the mesh
    // comment is a list of names on separate lines and yields no references, while the empty bone
    // comment falls back to default_object.
    const row rows[] = {
        {"[ogf]\r\nweight = 5 %", "stalker_animation,stalker_legs", "bones_flesh", "[ogf]\r\nweight = 5 %",
         "stalker_animation,stalker_legs", "bones_flesh"},
        {"", " idle\r\n walk\r\n", "", "", "", "default_object"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mesh_comment);
        host_model m;
        m.data.comment = r.model_comment;
        m.material("a.dds");
        m.bone("root").comment = r.bone_comment;
        add_triangle_mesh(m);
        m.data.meshes.front().comment = r.mesh_comment;
        auto e = export_object(m);
        ASSERT_EQ(e->result, 0);
        EXPECT_EQ(e->object.user_data(), r.user_data);
        EXPECT_EQ(e->object.motion_refs(), r.motion_refs);
        EXPECT_EQ(e->object.bones()[0]->gamemtl(), r.gamemtl);
    }
}

TEST(export_object, standard_skeleton_gets_the_standard_partitions)
{
    const std::vector<std::string> names = standard_character_bone_names();
    host_model m;
    m.material("a.dds");
    // The first bone has no parent and the later ones all hang directly on root_stalker. The tree
    // is flat, so the three partitions expected below cannot come from chains of parents.
    const char* parent = "";
    for (const std::string& name : names) {
        m.bone(name.c_str(), parent);
        parent = "root_stalker";
    }
    add_triangle_mesh(m);
    auto e = export_object(m);
    ASSERT_EQ(e->result, 0);
    ASSERT_EQ(e->object.partitions().size(), 3u);
    EXPECT_EQ(e->object.partitions()[0]->name(), "legs");
}

// ---- .skl ----------------------------------------------------------------------------------

struct sampled {
    xr_vector3 position;
    xr_vector3 rotation;
};

// Builds a new sampler for each call, so keys added to the bone between two calls are taken into
// account. Building must come before sampling, because that is where the keys are read and the
// tangents worked out.
sampled sample(host::bone& bone, s32 frame)
{
    bone_key_sampler s;
    s.build(reinterpret_cast<msBone*>(&bone));
    sampled out;
    s.sample(frame, out.position, out.rotation);
    return out;
}

// With two keys the neighbours across the wrap are the same key, so their difference and with it
// both tangents are zero, and the Hermite blend shrinks to smoothstep. At frame 3, s = (3 - 1) /
// 10 = 0.2, and 3 * 0.04 - 2 * 0.008 = 0.104 of the way to 10 gives 1.04. Frames outside the keys
// hold the nearest one.
TEST(bone_key_sampler, positions_blend_by_smoothstep_between_two_keys)
{
    host_model m;
    host::bone& b = m.bone("root");
    b.position_keys.push_back({1, {0, 0, 0}});
    b.position_keys.push_back({11, {10, 0, 0}});
    struct row {
        s32 frame;
        f32 x;
    };
    const row rows[] = {{0, 0}, {1, 0}, {3, 1.04f}, {6, 5}, {11, 10}, {40, 10}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.frame);
        EXPECT_NEAR(sample(b, r.frame).position.x, r.x, 1e-5f);
    }
}

// For each key, d is the next value minus the previous one, a the time since the previous key and
// c the time to the next. The in tangent is d * a / (a + c) and the out tangent d * c / (a + c).
// Times are not unrolled at the wrap, so a or c turns negative there and the end keys get -16 and
// 8, and 4 and -8.
TEST(bone_key_sampler, tangents_run_across_the_wrap)
{
    host_model m;
    host::bone& b = m.bone("root");
    b.position_keys.push_back({1, {0, 0, 0}});
    b.position_keys.push_back({5, {4, 0, 0}});
    b.position_keys.push_back({9, {12, 0, 0}});
    bone_key_sampler s;
    s.build(reinterpret_cast<msBone*>(&b));
    const auto& keys = s.position_keys();
    ASSERT_EQ(keys.size(), 3u);
    // Key 0: previous is the last (frame 9), next is key 1: d = 4 - 12, a = 1 - 9, c = 5 - 1.
    EXPECT_DOUBLE_EQ(keys[0].in_tangent.x, -8.0 * -8.0 / -4.0);
    EXPECT_DOUBLE_EQ(keys[0].out_tangent.x, -8.0 * 4.0 / -4.0);
    // Key 1: d = 12 - 0, a = c = 4.
    EXPECT_DOUBLE_EQ(keys[1].in_tangent.x, 6.0);
    EXPECT_DOUBLE_EQ(keys[1].out_tangent.x, 6.0);
    // Key 2: next is the first (frame 1): d = 0 - 4, a = 4, c = -8.
    EXPECT_DOUBLE_EQ(keys[2].in_tangent.x, -4.0 * 4.0 / -4.0);
    EXPECT_DOUBLE_EQ(keys[2].out_tangent.x, -4.0 * -8.0 / -4.0);
    // Between keys 1 and 2 at s = 0.5: the Hermite blend with those tangents.
    const f64 h = 4 * 0.5 + 12 * 0.5 + 6 * 0.125 + 4 * -0.125;
    // Frame 7 is halfway from 5 to 9. The segment uses the out tangent of its first key, 6, and
    // the in tangent of its second, 4, which gives 2 + 6 + 0.75 - 0.5 = 8.25.
    EXPECT_NEAR(sample(b, 7).position.x, h, 1e-5);
}

TEST(bone_key_sampler, rest_pose_and_key_edges)
{
    host_model m;
    host::bone& b = m.bone("root", "", {1, 2, 3}, {0, 0.5f, 0});
    // No keys: the rest pose, in engine terms.
    const sampled rest = sample(b, 4);
    EXPECT_NEAR(rest.position.x, 1, 1e-6f);
    EXPECT_NEAR(rest.position.y, 2, 1e-6f);
    EXPECT_NEAR(rest.position.z, -3, 1e-6f);
    EXPECT_NEAR(rest.rotation.y, -0.5f, 1e-6f);  // heading of the host's y rotation, sign flipped

    host::bone& r = m.bone("spin");
    r.rotation_keys.push_back({5, {0, 0, 0.2f}});
    r.rotation_keys.push_back({15, {0, 0, 0.6f}});
    struct row {
        s32 frame;
        f32 bank;
    };
    // Rotation grows evenly where positions ease in and out: frame 10 is halfway between 5 and 15
    // and gives 0.4. Earlier and later frames hold the first and last key. The rotation about z
    // keeps its sign, unlike the one about y.
    const row rows[] = {{1, 0.2f}, {5, 0.2f}, {10, 0.4f}, {15, 0.6f}, {30, 0.6f}};
    for (const row& e : rows) {
        SCOPED_TRACE(e.frame);
        EXPECT_NEAR(sample(r, e.frame).rotation.z, e.bank, 1e-6f);
    }
}

TEST(export_skl, bone_without_keys_gets_one_key_per_envelope)
{
    host_model m;
    m.data.total_frames = 10;
    m.bone("root", "", {1, 2, 3}, {0.1f, 0.2f, 0.3f});
    temp_dir dir;
    ASSERT_EQ(model_exporter(m.handle()).export_skl(dir.file("a.skl").c_str()), 0);
    xr_skl_motion motion;
    ASSERT_TRUE(motion.load_skl(dir.file("a.skl").c_str()));
    EXPECT_EQ(motion.name(), "unnamed");
    EXPECT_EQ(motion.frame_start(), 0);
    EXPECT_EQ(motion.frame_end(), 10);
    EXPECT_EQ(motion.fps(), 30.f);
    ASSERT_EQ(motion.bone_motions().size(), 1u);
    // A bone without keys is not sampled frame by frame: its rest pose is written as a single key
    // at time 0 in each envelope, although the motion still spans frames 0 to 10.
    for (size_t i = 0; i != xr_bone_motion::envelope_count; ++i) {
        const xr_envelope& env = motion.bone_motions()[0]->envelope(i);
        ASSERT_EQ(env.keys().size(), 1u);
        EXPECT_EQ(env.keys()[0].time, 0.f);
    }
}

// The frame count is set so that the missing bones are the only reason for the refusal, which must
// also leave no file behind.
TEST(export_skl, no_bones_is_refused)
{
    host_model m;
    m.data.total_frames = 10;
    temp_dir dir;
    EXPECT_EQ(model_exporter(m.handle()).export_skl(dir.file("a.skl").c_str()), -1);
    EXPECT_FALSE(dir.exists("a.skl"));
}

// Forty frames out and in again: the host keys at every frame are the interpolated pose.
TEST(export_skl, forty_frames_round_trip_through_the_importer)
{
    host_model m;
    m.data.total_frames = 40;
    host::bone& root = m.bone("root", "", {0, 1, 0}, {0, 0.25f, 0});
    root.position_keys.push_back({1, {0, 0, 0}});
    root.position_keys.push_back({40, {3, 0, -1}});
    root.rotation_keys.push_back({1, {0, 0, 0}});
    root.rotation_keys.push_back({40, {0.9f, 0, 0}});
    host::bone& child = m.bone("child", "root", {0, 0.5f, 0.25f}, {0.1f, 0, 0});
    child.position_keys.push_back({1, {0, 0, 0}});
    child.position_keys.push_back({20, {0, 1, 0}});
    child.position_keys.push_back({40, {1, 1, 0}});
    temp_dir dir;
    ASSERT_EQ(model_exporter(m.handle()).export_skl(dir.file("walk.skl").c_str()), 0);
    xr_skl_motion motion;
    ASSERT_TRUE(motion.load_skl(dir.file("walk.skl").c_str()));

    // The importer needs a skeleton with the same names, parents and rest poses, because host keys
    // are offsets from the rest pose. The root rests at y = 1, yet its first key must come back as
    // zero.
    host_model back;
    back.bone("root", "", {0, 1, 0}, {0, 0.25f, 0});
    back.bone("child", "root", {0, 0.5f, 0.25f}, {0.1f, 0, 0});
    ASSERT_EQ(model_importer(back.handle()).import_skl(motion), 0);
    EXPECT_EQ(back.data.total_frames, 40);

    // Root: smoothstep position (two keys), rotation about x growing linearly (one axis).
    const host::bone& r = back.data.bones[0];
    ASSERT_EQ(r.position_keys.size(), 40u);
    ASSERT_EQ(r.rotation_keys.size(), 40u);
    for (int j = 1; j <= 40; ++j) {
        SCOPED_TRACE(j);
        // Host frames count from 1, so frame 1 maps to s = 0 and frame 40 to 39 / 39 = 1. Position
        // follows the smoothstep of a two-key track and rotation follows s itself, reaching 0.9 at
        // the end.
        const double s = (j - 1) / 39.0;
        const double blend = 3 * s * s - 2 * s * s * s;
        EXPECT_EQ(r.position_keys[size_t(j - 1)].fTime, f32(j));
        EXPECT_NEAR(r.position_keys[size_t(j - 1)].Position[0], 3 * blend, 2e-6);
        // The sign is the one the host key was given: z is negated on the way out and again on the
        // way in, so the two changes cancel.
        EXPECT_NEAR(r.position_keys[size_t(j - 1)].Position[2], -blend, 2e-6);
        EXPECT_NEAR(r.rotation_keys[size_t(j - 1)].Rotation[0], 0.9 * s, 2e-6);
    }
    // Child: three keys (frames 1, 20, 40; x 0, 0, 1; y 0, 1, 1), so Hermite with the tangents
    // worked out by hand. x: out(1) = -1 * 19 / -20 across the wrap, in(20) = 19 / 39,
    // out(20) = 20 / 39, in(40) = 0. y: out(1) = 0, in(20) = 19 / 39, out(20) = 20 / 39,
    // in(40) = -1 * 20 / -19 across the wrap.
    const host::bone& c = back.data.bones[1];
    ASSERT_EQ(c.position_keys.size(), 40u);
    for (int j = 1; j <= 40; ++j) {
        SCOPED_TRACE(j);
        double x, y;
        // Frame 20 belongs to the second segment, where t = 0 gives x = 0 and y = 1, exactly the
        // middle key. The first segment starts from zero in both x and y, so no h00 term appears
        // in it.
        if (j < 20) {
            const double t = (j - 1) / 19.0;
            const double h01 = 3 * t * t - 2 * t * t * t;
            const double h10 = t * t * t - 2 * t * t + t, h11 = t * t * t - t * t;
            x = (19.0 / 20) * h10 + (19.0 / 39) * h11;
            y = h01 + (19.0 / 39) * h11;
        } else if (j < 40) {
            const double t = (j - 20) / 20.0;
            const double h00 = 2 * t * t * t - 3 * t * t + 1, h01 = 3 * t * t - 2 * t * t * t;
            const double h10 = t * t * t - 2 * t * t + t, h11 = t * t * t - t * t;
            x = h01 + (20.0 / 39) * h10;
            // Both ends of this segment have y = 1, and h00 + h01 adds up to 1 throughout. What
            // moves y away from 1 between the keys is the two tangents alone.
            y = h00 + h01 + (20.0 / 39) * h10 + (20.0 / 19) * h11;
        } else {
            x = 1;
            y = 1;
        }
        EXPECT_NEAR(c.position_keys[size_t(j - 1)].Position[0], x, 2e-6);
        EXPECT_NEAR(c.position_keys[size_t(j - 1)].Position[1], y, 2e-6);
    }
}

}  // namespace

namespace {

// A disk that fills during the export, and a folder that cannot be written: the previous file
// stays as it was and nothing else is left beside it.
TEST(export_object, a_failed_save_keeps_the_previous_file)
{
    host_model m;
    m.material("a.dds");
    m.bone("root");
    add_triangle_mesh(m);
    m.data.total_frames = 3;
    for (const char* name : {"out.object", "out.skl"}) {
        SCOPED_TRACE(name);
        temp_dir dir;
        ASSERT_TRUE(dir.write(name, std::string("previous")));
        const std::string path = dir.file(name);
        const bool object = std::string(name).ends_with(".object");
        // With no space the save fails at its first byte; with 100 bytes it can fail after part of
        // the data has gone out, the case in which writing straight over the old file would damage
        // it.
        for (long long space : {0LL, 100LL}) {
            brakka::platform::set_disk_space(space);
            const int result = object ? model_exporter(m.handle()).export_object(path.c_str())
                                      : model_exporter(m.handle()).export_skl(path.c_str());
            // The limit is a setting shared by the whole process. It is lifted right after the
            // export, before any check runs, so it cannot affect the next round or later tests.
            brakka::platform::set_disk_space(-1);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(read_text_file(path), "previous");
            // Counting regular files also catches a half-written helper file left under another
            // name, which a look at the old file alone would miss.
            size_t entries = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                entries += e.is_regular_file();
            EXPECT_EQ(entries, 1u);
        }
        // The same call without the limit must succeed and replace the old content. This shows
        // that the failures above came from the lack of space and not from the model or the path.
        const int result = object ? model_exporter(m.handle()).export_object(path.c_str())
                                  : model_exporter(m.handle()).export_skl(path.c_str());
        EXPECT_EQ(result, 0);
        EXPECT_NE(read_text_file(path), "previous");
    }
}

}  // namespace

namespace {

// FNV-1a, 64 bits: a fingerprint of a whole file.
u64 fingerprint(const std::string& bytes)
{
    u64 h = 0xcbf29ce484222325ull;
    // The bytes are read as unsigned: a signed char of 0x80 or more would be extended and flip the
    // upper bits of h, making the result depend on the platform. The multiplication is meant to
    // wrap at 64 bits.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// A skinned model of some 15,000 triangles that takes every path of the export: a smooth grid
// with a texture seam, flat-shaded cells, repeated and degenerate triangles, a back-to-back
// patch next to single-sided faces (one pair just within the tolerance), a mesh without
// material on points that other meshes use with other influences, and a mesh of degenerate
// triangles only. Every value comes from integer arithmetic, so the file is the same everywhere.
void build_mixed_model(host_model& m)
{
    m.data.comment = "made in code";
    m.material("c:\\game\\gamedata\\textures\\act\\act_skin.dds", "shader = models\\model");
    m.material("act\\act_cloth.dds");
    m.bone("root");
    m.bone("spine", "root", {0, 1, 0}, {0.1f, 0, 0});
    m.bone("arm", "spine", {0.5f, 0.2f, 0}, {0, 0.2f, 0});
    m.bone("head", "spine", {0, 0.4f, 0.1f}, {0, 0, 0.3f});

    constexpr unsigned grid = 70, seam = 35;
    {
        mesh_maker mm = add_mesh(m, 0);
        mm.mesh.comment = "actors\\mixed";
        // The remainder of i modulo 3 picks two influences at 60/40, three at 50/30/20, or the
        // main bone alone. Stepping the bone by one and two modulo 4 keeps the bones of one vertex
        // different from each other.
        auto skin = [](host::vertex& v, unsigned i) {
            v.bone = int(i % 4);
            if (i % 3 == 0) {
                v.bones = {int((i + 1) % 4), -1, -1};
                v.weights = {60, 40, 0};
            } else if (i % 3 == 1) {
                v.bones = {int((i + 1) % 4), int((i + 2) % 4), -1};
                v.weights = {50, 30, 20};
            }
        };
        auto position = [](unsigned x, unsigned y) {
            return host::vec3{f32(x) * 0.02f, f32(y) * 0.02f, f32((x * x + 3 * y) % 17) * 0.003f};
        };
        // Vertex (x, y), and beside the seam column a second one with u shifted by one.
        std::vector<u16> at((grid + 1) * (grid + 1)), seam_at(grid + 1);
        for (unsigned y = 0; y <= grid; ++y) {
            for (unsigned x = 0; x <= grid; ++x) {
                const unsigned i = x + y * (grid + 1);
                at[i] = mm.vertex(position(x, y), {f32(x) / grid, f32(y) / grid});
                skin(mm.mesh.vertices[at[i]], i);
                // One normal is added per grid vertex in the order of i, so normal i belongs to
                // grid vertex i, and corner relies on that. No other normal may be added before or
                // during this loop. Vertex indices do not match in the same way, because each row
                // adds a seam vertex: (0, 1) has i = 71 but is vertex 72.
                mm.normal({f32(x % 5) * 0.1f, f32(y % 3) * 0.1f, 1});
            }
            seam_at[y] = mm.vertex(position(seam, y), {f32(seam) / grid + 1, f32(y) / grid});
            // The seam vertex has the position and the skin of its partner in the same row, so the
            // two differ only in u, 0.5 against 1.5. That makes the seam a break in the texture
            // and not in the surface.
            skin(mm.mesh.vertices[seam_at[y]], seam + y * (grid + 1));
        }
        // Smooth corners use the normal of their grid vertex; flat cells get one of their own.
        auto corner = [&](unsigned x, unsigned y, bool right_of_seam) {
            const unsigned i = x + y * (grid + 1);
            return std::pair<u16, u16>{x == seam && right_of_seam ? seam_at[y] : at[i], u16(i)};
        };
        // Counts the calls of tri, smooth and flat alike. It picks one of four directions for a
        // flat normal and repeats each 97th triangle: 9,800 calls for the cells and 20 for the
        // degenerate ones give 101 repeats.
        unsigned made = 0;
        auto tri = [&](std::pair<u16, u16> a, std::pair<u16, u16> b, std::pair<u16, u16> c, bool flat) {
            host::triangle& t = mm.mesh.add_triangle();
            t.vertices = {a.first, b.first, c.first};
            if (flat) {
                const u16 k = mm.normal({0, f32(made % 4) * 0.25f, 1});
                t.normals = {k, k, k};
            } else {
                t.normals = {a.second, b.second, c.second};
            }
            // Now and then the same triangle twice.
            if (++made % 97 == 0)
                mm.mesh.add_triangle() = t;
        };
        for (unsigned y = 0; y != grid; ++y) {
            for (unsigned x = 0; x != grid; ++x) {
                // Cells from the seam column onwards take the shifted vertices. The cell at x = 34
                // touches the seam too, but from the left, so it keeps the original ones.
                const bool right = x >= seam, flat = (x + y) % 7 == 0;
                const auto a = corner(x, y, right), b = corner(x + 1, y, right);
                const auto c = corner(x, y + 1, right), d = corner(x + 1, y + 1, right);
                tri(a, b, c, flat);
                tri(b, d, c, flat);
            }
        }
        // Degenerate: a repeated corner, and two vertices on one position across the seam.
        for (unsigned y = 0; y != 10; ++y) {
            tri(corner(0, y, false), corner(0, y, false), corner(1, y, false), false);
            tri(corner(seam, y, false), corner(seam, y, true), corner(seam + 1, y, true), false);
        }
    }
    {
        // Cells x < 20 back to back, the others single-sided, all on material 1.
        constexpr unsigned patch = 30;
        mesh_maker mm = add_mesh(m, 1);
        for (unsigned y = 0; y <= patch; ++y) {
            for (unsigned x = 0; x <= patch; ++x)
                mm.vertex({f32(x) * 0.05f, f32(y) * 0.05f, 2}, {f32(x) / patch, f32(y) / patch}, int(y % 4));
        }
        const u16 up = mm.normal({0, 0, 1}), down = mm.normal({0, 0, -1});
        const u16 almost = mm.normal({0.0004f, 0, -1});
        for (unsigned y = 0; y != patch; ++y) {
            for (unsigned x = 0; x != patch; ++x) {
                // Rows are patch + 1 = 31 vertices wide, so c lies directly above a, and d above
                // b. The two triangles of a cell, a b c and b d c, wind the same way.
                const u16 a = u16(x + y * (patch + 1)), b = u16(a + 1), c = u16(a + patch + 1), d = u16(c + 1);
                for (const std::array<u16, 3>& v : {std::array<u16, 3>{a, b, c}, std::array<u16, 3>{b, d, c}}) {
                    host::triangle& t = mm.mesh.add_triangle();
                    t.vertices = v;
                    t.normals = {up, up, up};
                    if (x >= 20)
                        continue;
                    host::triangle& back = mm.mesh.add_triangle();
                    // Swapping the last two corners turns the triangle over. Most backs have the
                    // exactly opposite normal, while cells with x + y divisible by 11 use the one
                    // tilted by 0.0004, which must still pair up.
                    back.vertices = {v[0], v[2], v[1]};
                    const u16 n = (x + y) % 11 == 0 ? almost : down;
                    back.normals = {n, n, n};
                }
            }
        }
    }
    {
        // No material; flat triangles on grid points of the first mesh, unskinned.
        mesh_maker mm = add_mesh(m, -1);
        // Both products are taken modulo 70, so the places repeat after 70 steps and 500 triangles
        // cover 70 different spots. Vertex a is computed with the same expression as the grid, so
        // it lands on the very same point, but as an unskinned vertex it counts as fully bound to
        // bone 0.
        for (unsigned k = 0; k != 500; ++k) {
            const unsigned x = (k * 37) % grid, y = (k * 53) % grid;
            const u16 a = mm.vertex({f32(x) * 0.02f, f32(y) * 0.02f, f32((x * x + 3 * y) % 17) * 0.003f}, {0, 0});
            const u16 b = mm.vertex({f32(x) * 0.02f + 0.01f, f32(y) * 0.02f, 1}, {1, 0});
            const u16 c = mm.vertex({f32(x) * 0.02f, f32(y) * 0.02f + 0.01f, 1}, {0, 1});
            mm.tri(a, b, c, {0, 1, 0});
        }
    }
    {
        // Nothing but degenerate triangles: its vertices are not gathered.
        mesh_maker mm = add_mesh(m, 1);
        const u16 a = mm.vertex({5, 5, 5}), b = mm.vertex({5, 5, 5}), c = mm.vertex({6, 5, 5});
        mm.tri(a, b, c);
    }
}

// The file an export writes is pinned: faster code must write the very same bytes. The model
// is checked to reach the paths it is meant for, so that the fingerprint stands for them.
TEST(export_object, mixed_model_gives_the_same_bytes)
{
    host_model m;
    build_mixed_model(m);
    temp_dir dir;
    const std::string path = dir.file("mixed.object");
    ASSERT_EQ(model_exporter(m.handle()).export_object(path.c_str()), 0);
    const std::string bytes = read_text_file(path);

    xr_object object;
    ASSERT_TRUE(object.load_object(path.c_str()));
    ASSERT_EQ(object.meshes().size(), 1u);
    const xr_mesh& mesh = *object.meshes()[0];
    bool two_sided = false;
    for (const auto& s : object.surfaces())
        two_sided = two_sided || s->two_sided();
    EXPECT_TRUE(two_sided);
    // Two materials give four surfaces: the first one, the second both single-sided and two-sided,
    // and the faces without a material, which are kept apart by their own key.
    EXPECT_EQ(object.surfaces().size(), 4u);
    bool discontinuous = false;
    // A per-face texture map is needed only where one point carries different coordinates on
    // different faces, so finding one shows that the seam got through the welding.
    for (const auto& vmap : mesh.vmaps())
        discontinuous = discontinuous || dynamic_cast<const xr_face_uv_vmap*>(vmap.get()) != nullptr;
    EXPECT_TRUE(discontinuous);
    std::set<u32> groups(mesh.sgroups().begin(), mesh.sgroups().end());
    // The value ~0 is the unsigned form of -1, the group a face has when the builder hands it
    // over. It must occur beside at least two other groups, so the set has to hold three or more.
    EXPECT_TRUE(groups.count(~u32(0)));
    EXPECT_GE(groups.size(), 3u);
    // Repeats and back faces may collapse, but the grid still offers 9,800 different triangles,
    // the patch 1,800 and the mesh without material 70, well above the limit.
    EXPECT_GT(mesh.faces().size(), 10000u);

    // The size is checked on its own because it tells a change in the amount of data from a change
    // in content alone. On a mismatch the actual fingerprint is printed in hex; a deliberate
    // change to the output has to update both values.
    EXPECT_EQ(bytes.size(), 771244u);
    EXPECT_EQ(fingerprint(bytes), 0x8dc86daf80588c79ull) << std::hex << fingerprint(bytes);
}

}  // namespace

namespace {

// The export benchmark's kind of model, small: a game model's children imported into the host
// model and written back out, pinned the same way.
TEST(export_object, imported_game_model_gives_the_same_bytes)
{
    // The reader is given a pointer into this buffer and its size, so the bytes must stay alive
    // while the model is loaded from them.
    const std::vector<u8> game = synthetic_skinned_ogf({3, 40, 6});
    xr_reader r(game.data(), game.size());
    std::unique_ptr<xr_ogf> ogf = load_ogf(r, "synthetic.ogf");
    ASSERT_TRUE(ogf);
    host_model m;
    ASSERT_EQ(model_importer(m.handle()).import_ogf(*ogf), 0);
    // The three children lie on each other, each with a material of its own: their faces share
    // points but stay apart.
    temp_dir dir;
    const std::string path = dir.file("synthetic.object");
    ASSERT_EQ(model_exporter(m.handle()).export_object(path.c_str()), 0);
    const std::string bytes = read_text_file(path);
    xr_object object;
    ASSERT_TRUE(object.load_object(path.c_str()));
    ASSERT_EQ(object.meshes().size(), 1u);
    EXPECT_EQ(object.meshes()[0]->faces().size(), 3u * 2 * 40 * 40);
    EXPECT_EQ(object.surfaces().size(), 3u);
    // The three children share one grid of 40 by 40 cells, so welding must leave 41 * 41 = 1,681
    // points and not three times as many. The faces still number 3 * 2 * 1,600 = 9,600, since
    // faces on the same points but with different materials are not duplicates.
    EXPECT_EQ(object.meshes()[0]->points().size(), 41u * 41);
    EXPECT_EQ(bytes.size(), 416523u);
    EXPECT_EQ(fingerprint(bytes), 0x72d627fa6851231aull) << std::hex << fingerprint(bytes);
}

}  // namespace
