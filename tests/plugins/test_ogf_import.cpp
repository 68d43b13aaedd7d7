// The game model conversions on models built in memory: meshes and materials, vertex weights,
// the skeleton step with its two character conversions, and what the importer leaves in the
// host model's comments.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "brakka_desktop.h"
#include "chunk_builder.h"
#include "ms3d_host_names.h"
#include "ms3d_ogf_import.h"
#include "ms3d_rotation.h"
#include "ms_model.h"
#include "stderr_capture.h"
#include "synthetic_models.h"
#include "temp_dir.h"
#include "xr_bone.h"
#include "xr_file_system.h"
#include "xr_ogf.h"
#include "xr_reader.h"
#include "xr_skl_motion.h"

using namespace brakka;

namespace {

// A game model whose answers and buffers the test sets.
class memory_ogf : public xr_ogf {
public:
    // The 4 goes with the vertex layouts that set_vertices writes, which are read back through
    // read_v4_vertices.
    memory_ogf() : xr_ogf(4) {}
    // Loading does nothing because there is no file behind this model. The tests fill the
    // vertices, indices, bones, children and motions in place before they hand the model to the
    // importer.
    void load(xr_reader&) override {}
    bool hierarchical() const override { return m_hierarchical; }
    bool skeletal() const override { return m_skeletal; }
    bool animated() const override { return false; }
    bool progressive() const override { return false; }
    bool has_description() const override { return false; }
    u32 texture_id() const override { return 0; }
    u32 shader_id() const override { return 0; }

    void set_names(const char* texture, const char* shader)
    {
        m_texture = texture;
        m_shader = shader;
    }
    // Set by hand in each test that needs it: pushing to children() does not change this answer,
    // so a test that adds children also sets the flag. The same goes for m_skeletal and the bone
    // list.
    bool m_hierarchical = false;
    bool m_skeletal = false;
};

struct vertex {
    float x, y, z;
    float u, v;
    float nx = 0, ny = 0, nz = 1;
    uint16_t bone0 = 0, bone1 = 0;
    float weight = 0;
};

// Vertices in the two-bone layout of OGF v4 (64 bytes), or the static one (32 bytes).
void set_vertices(xr_vbuf& vb, const std::vector<vertex>& vertices, bool skinned)
{
    chunk_builder b;
    for (const vertex& v : vertices) {
        if (skinned) {
            // The order of the calls is the byte layout and must match what the reader expects: 2
            // + 2 for the bones, 12 + 12 for position and normal, 12 + 12 of zeros, 4 for the
            // weight and 8 for the texture coordinates, 64 in all. The two zero vectors carry
            // nothing the tests look at, but without them the weight and texture coordinates would
            // be read from the wrong offsets.
            b.u16(v.bone0).u16(v.bone1).vec3(v.x, v.y, v.z).vec3(v.nx, v.ny, v.nz);
            b.vec3(0, 0, 0).vec3(0, 0, 0).f32(v.weight).vec2(v.u, v.v);
        } else {
            b.vec3(v.x, v.y, v.z).vec3(v.nx, v.ny, v.nz).vec2(v.u, v.v);
        }
    }
    // The reader works on the builder's own bytes, so the builder has to live until the read is
    // done. Calling the function again on the same buffer puts the new vertices in place of the
    // old ones, which the 47-bone conversion test relies on.
    xr_reader r(b.bytes().data(), b.size());
    vb.read_v4_vertices(r, u32(vertices.size()), skinned ? vf_2link_short : vf_static);
}

// Takes a flat list with three indices to a triangle. Nothing is compared with the vertex count
// here, so a test can build a triangle that points past the vertices and watch the importer refuse
// it.
void set_indices(xr_ibuf& ib, const std::vector<uint16_t>& indices)
{
    chunk_builder b;
    for (uint16_t i : indices)
        b.u16(i);
    xr_reader r(b.bytes().data(), b.size());
    ib.read_indices(r, u32(indices.size()));
}

// No two vertices share a coordinate, a texture coordinate or a normal axis. If the importer mixes
// up corners, or moves a texture coordinate or normal away from its vertex, some value differs
// from the expected one.
std::vector<vertex> triangle_vertices()
{
    return {{1, 2, 3, 0.1f, 0.2f, 0, 0, 1}, {4, 5, 6, 0.3f, 0.4f, 0, 1, 0}, {7, 8, 9, 0.5f, 0.6f, 1, 0, 0}};
}

// Links the new bone to its parent in both directions, by searching the bones already in the
// model. A parent must therefore be added before its children; an unknown or empty parent name
// leaves the bone without a parent, which makes it a root. The search runs before the bone joins
// the list, so a bone cannot become its own parent. The raw links and the returned reference
// survive later additions because the list holds pointers and the bones themselves do not move.
xr_bone& add_bone(xr_ogf& model, const std::string& name, const std::string& parent, xr_vector3 offset = {0, 0, 0},
                  xr_vector3 rotation = {0, 0, 0})
{
    auto bone = std::make_unique<xr_bone>();
    bone->name() = name;
    bone->parent_name() = parent;
    bone->bind_offset() = offset;
    bone->bind_rotate() = rotation;
    bone->gamemtl() = "materials\\" + name;
    for (const auto& other : model.bones()) {
        if (other->name() == parent) {
            bone->set_parent(other.get());
            other->add_child(bone.get());
        }
    }
    model.bones().push_back(std::move(bone));
    return *model.bones().back();
}

// A character skeleton: root, then a chain "b1", "b2", ..., with "bip01_pelvis" somewhere.
void add_skeleton(xr_ogf& model, size_t n, const std::vector<std::string>& names = {})
{
    // Expects a model without bones, since the parent of bone i is looked up at list position i -
    // 1. Bones past the end of the given names are called "bone" plus their index. The offsets
    // differ for each bone, so a test can tell whose position it sees: bone 1 stands at (1, 0.5,
    // 0.25) and bone 2 at (2, 0.5, 0.5), which the host model shows with z negated.
    for (size_t i = 0; i != n; ++i) {
        std::string name = i < names.size() ? names[i] : "bone" + std::to_string(i);
        std::string parent = i == 0 ? "" : model.bones()[i - 1]->name();
        add_bone(model, name, parent, {float(i), 0.5f, float(i) * 0.25f}, {0.01f * float(i), 0, 0});
    }
}

// Answers the message boxes from a list (No when it runs out) and keeps what was asked.
class scripted_desktop : public platform::default_desktop {
public:
    // Takes the place of the current desktop for as long as the object lives, and the destructor
    // puts the previous one back. It has to be created before the import it should answer, and
    // nested ones must end in reverse order, as local variables do.
    explicit scripted_desktop(std::deque<int> answers) : m_answers(std::move(answers))
    {
        m_previous = platform::set_desktop(this);
    }
    ~scripted_desktop() override { platform::set_desktop(m_previous); }
    int message_box(const char* text, const char* caption, UINT type) override
    {
        // The question is recorded before an answer is looked for, so a question beyond the end of
        // the list is counted as well. A test with an empty list can thus prove that nothing was
        // asked.
        m_asked.push_back({text, caption, type});
        if (m_answers.empty())
            return IDNO;
        int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    struct question {
        std::string text, caption;
        UINT type;
    };
    std::vector<question> m_asked;

private:
    std::deque<int> m_answers;
    platform::desktop* m_previous;
};

// Comparing bit patterns is stricter than comparing floats: 0.0f equals -0.0f as a number, but
// their bits differ. It also makes a constant that is off by one unit in the last place fail.
u32 bits(float f)
{
    return std::bit_cast<u32>(f);
}

// The handle is the address of data, so the object must outlive the importer that uses it. Tests
// may fill data beforehand to see how an import behaves in a host model that is not empty.
struct host_model {
    host::model data;
    msModel* handle() { return host::to_handle(&data); }
};

}  // namespace

// Shows the basic geometry rules on one static triangle. Positions get their z negated, which
// mirrors the mesh, and the corners are stored in reverse order so that the triangle still faces
// the same way.
TEST(import_ogf_mesh, corner_and_point_rules_on_a_triangle)
{
    memory_ogf model;
    model.set_names("act\\act_stalker_1", "models\\model");
    set_vertices(model.vertices(), triangle_vertices(), false);
    set_indices(model.indices(), {0, 1, 2});
    host_model m;
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);

    ASSERT_EQ(m.data.meshes.size(), 1u);
    const host::mesh& mesh = m.data.meshes[0];
    EXPECT_EQ(mesh.name, "mesh00");
    EXPECT_EQ(mesh.material, 0);
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[0].position, (host::vec3{1, 2, -3}));
    EXPECT_EQ(mesh.vertices[2].position, (host::vec3{7, 8, -9}));
    EXPECT_EQ(mesh.vertices[1].texcoord, (host::vec2{0.3f, 0.4f}));
    // The model is not skeletal, so its vertices have no bone, which the host writes as -1.
    EXPECT_EQ(mesh.vertices[0].bone, -1);
    ASSERT_EQ(mesh.triangles.size(), 1u);
    const host::triangle& t = mesh.triangles[0];
    // Indices 0, 1, 2 arrive as 2, 1, 0. Corner 0 is therefore vertex 2 and must carry that
    // vertex's texture coordinates, (0.5, 0.6), and its normal.
    EXPECT_EQ(t.vertices, (std::array<uint16_t, 3>{2, 1, 0}));
    EXPECT_EQ(t.texcoords[0], (host::vec2{0.5f, 0.6f}));
    EXPECT_EQ(t.texcoords[2], (host::vec2{0.1f, 0.2f}));
    // Normals pass unchanged, following their vertex.
    EXPECT_EQ(t.corner_normal(0), (host::vec3{1, 0, 0}));
    EXPECT_EQ(t.corner_normal(2), (host::vec3{0, 0, 1}));

    ASSERT_EQ(m.data.materials.size(), 1u);
    EXPECT_EQ(m.data.materials[0].name, "material00");
    // Without a texture folder alias the name only gets its extension.
    EXPECT_EQ(m.data.materials[0].diffuse_texture, "act\\act_stalker_1.dds");
    // The comment keeps the texture name with its extension but without a folder, and there is no
    // line break after the last line.
    EXPECT_EQ(m.data.materials[0].comment, "texture = act\\act_stalker_1.dds\r\nshader = models\\model");
}

TEST(import_ogf_mesh, texture_path_takes_the_texture_folder)
{
    temp_dir dir;
    ASSERT_TRUE(
        dir.write("xray_path.ltx", std::string("$game_textures$ = true| false| $fs_root$| gamedata\\textures\\\r\n")));
    ASSERT_TRUE(xr_file_system::instance().initialize(dir.file("xray_path.ltx").c_str()));
    const xr_path_alias* alias = xr_file_system::instance().find_alias("$game_textures$");
    ASSERT_NE(alias, nullptr);
    // Copied because the file system is reset before the expected path is put together.
    const std::string folder = alias->path;

    memory_ogf model;
    model.set_names("wood\\plank", "default");
    set_vertices(model.vertices(), triangle_vertices(), false);
    set_indices(model.indices(), {0, 1, 2});
    host_model m;
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    // The file system is one shared instance. If the alias stayed in place, later tests in the
    // same process that expect a bare name such as "t0.dds" would get the folder in front of it.
    // The reset has to come after the import, which needs the alias.
    xr_file_system::instance().reset();
    EXPECT_EQ(m.data.materials[0].diffuse_texture, folder + "wood\\plank.dds");
    EXPECT_TRUE(m.data.materials[0].diffuse_texture.ends_with("gamedata\\textures\\wood\\plank.dds"));
}

// Each child brings one mesh and one material of its own. Names and material indices come from the
// number of entries the host model holds at that moment, not from the position of the child.
TEST(import_ogf_mesh, three_children_continue_the_host_numbering)
{
    memory_ogf model;
    model.m_hierarchical = true;
    for (int i = 0; i != 3; ++i) {
        auto child = std::make_unique<memory_ogf>();
        child->set_names(("t" + std::to_string(i)).c_str(), "s");
        set_vertices(child->vertices(), triangle_vertices(), false);
        set_indices(child->indices(), {0, 1, 2});
        model.children().push_back(std::move(child));
    }
    host_model m;
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    ASSERT_EQ(m.data.meshes.size(), 3u);
    ASSERT_EQ(m.data.materials.size(), 3u);
    for (int i = 0; i != 3; ++i) {
        EXPECT_EQ(m.data.meshes[size_t(i)].name, "mesh0" + std::to_string(i));
        EXPECT_EQ(m.data.meshes[size_t(i)].material, i);
        EXPECT_EQ(m.data.materials[size_t(i)].name, "material0" + std::to_string(i));
        EXPECT_EQ(m.data.materials[size_t(i)].diffuse_texture, "t" + std::to_string(i) + ".dds");
    }
    // Into a model that already has two materials the next one is material02.
    host_model more;
    // The two materials have no names, which shows that the count alone decides the next number:
    // two are present, so the new one is material02 and the mesh refers to index 2.
    more.data.materials.resize(2);
    memory_ogf single;
    set_vertices(single.vertices(), triangle_vertices(), false);
    set_indices(single.indices(), {0, 1, 2});
    ASSERT_EQ(model_importer(more.handle()).import_ogf(single), 0);
    EXPECT_EQ(more.data.materials[2].name, "material02");
    EXPECT_EQ(more.data.meshes[0].material, 2);
}

// A model handed over whole has each child's arrays freed once its mesh is added; the host model
// must come out bit for bit as from a model the caller keeps, whether every child imports or a
// later one fails.
TEST(import_ogf_mesh, a_model_handed_over_imports_as_one_kept)
{
    const std::vector<uint8_t> file = synthetic_skinned_ogf({.children = 3, .grid = 5, .bones = 6});
    // Every call parses the bytes afresh, so the two imports start from equal models that share no
    // arrays. Freeing the arrays of one cannot disturb the other.
    auto load = [&file] {
        xr_reader r(file.data(), file.size());
        return load_ogf(r, "skinned.ogf");
    };
    std::unique_ptr<xr_ogf> kept = load();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->children().size(), 3u);
    host_model a, b;
    ASSERT_EQ(model_importer(a.handle()).import_ogf(*kept), 0);
    ASSERT_EQ(model_importer(b.handle()).import_ogf(load()), 0);
    ASSERT_EQ(a.data.meshes.size(), 3u);
    // A grid of 5 by 5 cells has two triangles to a cell, 50 in all, and 6 by 6 = 36 vertices, the
    // count checked on the kept model just below.
    EXPECT_EQ(a.data.meshes[2].triangles.size(), 50u);
    EXPECT_EQ(kept->children()[0]->vb().size(), 36u);  // the caller's model is left whole
    EXPECT_TRUE(host::same_bits(a.data, b.data));

    auto broken = [] {
        auto model = std::make_unique<memory_ogf>();
        model->m_hierarchical = true;
        for (int i = 0; i != 3; ++i) {
            auto child = std::make_unique<memory_ogf>();
            set_vertices(child->vertices(), triangle_vertices(), false);
            // Three vertices allow indices 0 to 2, so the 3 in the middle child is the first
            // invalid value. The first child goes in, the second fails and the import stops there;
            // the third child is valid but never reached, which leaves one mesh.
            set_indices(child->indices(), {0, 1, uint16_t(i == 1 ? 3 : 2)});
            model->children().push_back(std::move(child));
        }
        return model;
    };
    host_model c, d;
    std::unique_ptr<memory_ogf> kept_broken = broken();
    EXPECT_EQ(model_importer(c.handle()).import_ogf(*kept_broken), -1);
    EXPECT_EQ(model_importer(d.handle()).import_ogf(broken()), -1);
    ASSERT_EQ(c.data.meshes.size(), 1u);
    EXPECT_TRUE(host::same_bits(c.data, d.data));
    // An empty pointer is answered with the ordinary failure result instead of being followed.
    EXPECT_EQ(model_importer(d.handle()).import_ogf(std::unique_ptr<xr_ogf>()), -1);
}

TEST(import_ogf_mesh, a_triangle_past_the_vertices_fails_that_model_cleanly)
{
    memory_ogf model;
    model.m_hierarchical = true;
    // The second triangle is (2, 1, 2) in the first child and (2, 1, 3) in the second. The first
    // repeats a vertex and is still accepted; only an index equal to or above the vertex count is
    // refused. The message counts triangles from zero, so it names triangle 1.
    for (uint16_t bad : {uint16_t(2), uint16_t(3)}) {
        auto child = std::make_unique<memory_ogf>();
        set_vertices(child->vertices(), triangle_vertices(), false);
        set_indices(child->indices(), {0, 1, 2, 2, 1, bad});
        model.children().push_back(std::move(child));
    }
    host_model m;
    // Must exist before the import starts, or the message would be gone to the real error stream.
    stderr_capture err;
    EXPECT_EQ(model_importer(m.handle()).import_ogf(model), -1);
    // The first child is in; nothing of the second.
    EXPECT_EQ(m.data.meshes.size(), 1u);
    // The failing child leaves no material behind either, so materials and meshes stay in step.
    EXPECT_EQ(m.data.materials.size(), 1u);
    EXPECT_NE(err.text().find("mesh01: triangle 1 names vertex 3, but the mesh has 3 vertices"), std::string::npos)
        << err.text();
}

TEST(import_ogf_mesh, vertex_weights_become_percentages_largest_first)
{
    memory_ogf model;
    model.m_skeletal = true;
    model.m_hierarchical = true;
    add_skeleton(model, 6);
    auto child = std::make_unique<memory_ogf>();
    std::vector<vertex> v = triangle_vertices();
    v[0].bone0 = 3, v[0].bone1 = 5, v[0].weight = 0.75f;  // (3, 0.25), (5, 0.75)
    // These two weights sit on either side of the rounding limit: 0.335 is 33.5 percent and
    // becomes 34, while 0.3349 becomes 33 and leaves 66.51 for the other bone, stored as 67.
    v[1].bone0 = 0, v[1].bone1 = 1, v[1].weight = 0.335f;
    v[2].bone0 = 0, v[2].bone1 = 1, v[2].weight = 0.3349f;
    set_vertices(child->vertices(), v, true);
    set_indices(child->indices(), {0, 1, 2});
    model.children().push_back(std::move(child));
    auto single = std::make_unique<memory_ogf>();
    std::vector<vertex> s = triangle_vertices();
    // Naming the same bone twice means one influence and not two halves. The vertex then gets only
    // its main bone: the extra bones stay at -1 and all three weights at 0, not 100.
    s[0].bone0 = s[0].bone1 = 4;  // one entry
    set_vertices(single->vertices(), s, true);
    set_indices(single->indices(), {0, 1, 2});
    model.children().push_back(std::move(single));

    host_model m;
    // One bone in the host model beforehand shifts all imported bones by one. Without the shift, a
    // missing offset in the vertex bones would go unnoticed.
    m.data.bones.emplace_back().name = "already there";
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    // The host bone of engine bone i is i + 1 here.
    const auto& mv = m.data.meshes[0].vertices;
    // Engine bone 5 has the larger share, 0.75, so it becomes the main bone although it comes
    // second in the file; bone 3 follows as the first extra bone. With the shift of one they are
    // host bones 6 and 4.
    EXPECT_EQ(mv[0].bone, 6);
    EXPECT_EQ(mv[0].bones, (std::array<int, 3>{4, -1, -1}));
    EXPECT_EQ(mv[0].weights, (std::array<int, 3>{75, 25, 0}));
    EXPECT_EQ(mv[1].bone, 1);
    EXPECT_EQ(mv[1].bones[0], 2);
    EXPECT_EQ(mv[1].weights[1], 34);
    EXPECT_EQ(mv[2].weights[1], 33);
    EXPECT_EQ(mv[2].weights[0], 67);
    const auto& sv = m.data.meshes[1].vertices;
    EXPECT_EQ(sv[0].bone, 5);
    EXPECT_EQ(sv[0].bones, (std::array<int, 3>{-1, -1, -1}));
    EXPECT_EQ(sv[0].weights, (std::array<int, 3>{0, 0, 0}));
}

TEST(import_ogf_mesh, weights_of_three_and_four_bones)
{
    // Four bones: three extended bones, three weights, the fourth weight never stored.
    chunk_builder b;
    // Two records lie back to back in one buffer. The four-bone one takes 8 bytes of bones, 48 of
    // vectors, 12 of weights and 8 of texture coordinates, 76 in all; the three-bone one takes 6 +
    // 48 + 8 + 8 = 70 and starts at offset 76. Each stores one weight fewer than it has bones, and
    // the last bone gets what is left of 1.
    b.u16(0).u16(1).u16(2).u16(3).vec3(0, 0, 0).vec3(0, 0, 1).vec3(0, 0, 0).vec3(0, 0, 0);
    b.f32(0.1f).f32(0.2f).f32(0.3f).vec2(0, 0);
    b.u16(4).u16(2).u16(0).vec3(0, 0, 0).vec3(0, 0, 1).vec3(0, 0, 0).vec3(0, 0, 0);
    b.f32(0.5f).f32(0.2f).vec2(0, 0);
    memory_ogf model;
    model.m_skeletal = true;
    add_skeleton(model, 5);
    {
        xr_reader r(b.bytes().data(), 76);
        model.vertices().read_v4_vertices(r, 1, vf_4link);
    }
    host_model m;
    // The model has a single vertex, so all three corners must use it.
    set_indices(model.indices(), {0, 0, 0});
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    const host::vertex& v4 = m.data.meshes[0].vertices[0];
    EXPECT_EQ(v4.bone, 3);                               // weight 0.4
    EXPECT_EQ(v4.bones, (std::array<int, 3>{2, 1, 0}));  // 0.3, 0.2, 0.1
    // Bone 3 gets the remainder, 1 - 0.6 = 0.4, and leads. The host has room for three weights, so
    // the 10 percent of bone 0 is dropped although the bone itself is listed.
    EXPECT_EQ(v4.weights, (std::array<int, 3>{40, 30, 20}));

    memory_ogf three;
    three.m_skeletal = true;
    add_skeleton(three, 5);
    {
        xr_reader r(b.bytes().data() + 76, 70);
        three.vertices().read_v4_vertices(r, 1, vf_3link);
    }
    set_indices(three.indices(), {0, 0, 0});
    host_model m3;
    ASSERT_EQ(model_importer(m3.handle()).import_ogf(three), 0);
    const host::vertex& v3 = m3.data.meshes[0].vertices[0];
    // The weights are 0.5 for bone 4, 0.2 for bone 2 and the remaining 0.3 for bone 0, so bone 0
    // moves ahead of bone 2. With only three bones each weight finds a place.
    EXPECT_EQ(v3.bone, 4);
    EXPECT_EQ(v3.bones, (std::array<int, 3>{0, 2, -1}));  // 0.3 then 0.2
    EXPECT_EQ(v3.weights, (std::array<int, 3>{50, 30, 20}));
}

TEST(import_ogf_mesh, weights_to_bones_without_a_host_bone_take_the_first_root)
{
    memory_ogf model;
    model.m_skeletal = true;
    add_bone(model, "root", "");
    add_bone(model, "child", "root");
    add_bone(model, "second_root", "");
    std::vector<vertex> v = triangle_vertices();
    v[0].bone0 = v[0].bone1 = 2;   // the second root tree is not imported
    v[1].bone0 = v[1].bone1 = 40;  // past the bone list
    v[2].bone0 = v[2].bone1 = 1;
    set_vertices(model.vertices(), v, true);
    set_indices(model.indices(), {0, 1, 2});
    host_model m;
    // Three bones in the host model put the imported root at index 3. A fallback to host bone 0
    // would then be seen as wrong.
    m.data.bones.resize(3);
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    ASSERT_EQ(m.data.bones.size(), 5u);
    EXPECT_EQ(m.data.bones[3].name, "root");
    EXPECT_EQ(m.data.bones[4].name, "child");
    EXPECT_EQ(m.data.bones[4].parent, "root");
    const auto& mv = m.data.meshes[0].vertices;
    EXPECT_EQ(mv[0].bone, 3);
    EXPECT_EQ(mv[1].bone, 3);
    EXPECT_EQ(mv[2].bone, 4);
}

TEST(import_skeleton, bones_depth_first_with_the_bone_rule)
{
    memory_ogf model;
    model.m_skeletal = true;
    // The bones are listed root, a, b, a1 but must arrive as root, a, a1, b: a whole branch is
    // finished before the next sibling begins.
    add_bone(model, "root", "", {1, 2, 3}, {0, 0, 0});
    add_bone(model, "a", "root", {0, 1, 0}, {0.3f, 0, 0});
    add_bone(model, "b", "root", {0, 0, 1}, {0, 0.3f, 0});
    add_bone(model, "a1", "a", {0, 0, 0}, {0, 0, 0.3f});
    host_model m;
    // An unexpected question would be answered with No and recorded, so the test neither waits for
    // a user nor misses it.
    scripted_desktop desk({});
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    EXPECT_TRUE(desk.m_asked.empty());
    ASSERT_EQ(m.data.bones.size(), 4u);
    const char* order[] = {"root", "a", "a1", "b"};
    for (size_t i = 0; i != 4; ++i)
        EXPECT_EQ(m.data.bones[i].name, order[i]);
    EXPECT_EQ(m.data.bones[0].parent, "");
    EXPECT_EQ(m.data.bones[2].parent, "a");
    EXPECT_EQ(m.data.bones[0].position, (host::vec3{1, 2, -3}));
    EXPECT_EQ(m.data.bones[0].rotation, (host::vec3{0, 0, 0}));
    // The expected pose comes from the shared conversion function, and the stored one must match
    // it exactly. The checks against plain numbers below fix the signs independently of that
    // function: turns about x and y change sign, a turn about z keeps it.
    const bone_pose a = host_pose_from_engine({0.3f, 0, 0}, {0, 1, 0});
    EXPECT_EQ(m.data.bones[1].rotation, (host::vec3{a.rotation.x, a.rotation.y, a.rotation.z}));
    EXPECT_NEAR(m.data.bones[1].rotation[0], -0.3f, 1e-7);
    EXPECT_NEAR(m.data.bones[3].rotation[1], -0.3f, 1e-7);
    EXPECT_NEAR(m.data.bones[2].rotation[2], 0.3f, 1e-7);
    EXPECT_EQ(m.data.bones[3].position, (host::vec3{0, 0, -1}));
    // Bone comments carry the game materials.
    EXPECT_EQ(m.data.bones[2].comment, "materials\\a1");
}

TEST(import_skeleton, a_bone_name_of_40_characters_is_read_back_for_its_comment)
{
    // The host copies a name that fills the buffer without its end; the plug-in ends it, and
    // the bone's comment is found by the whole name.
    const std::string long_name = "bip01_l_forearm_twist_helper_bone_number";
    ASSERT_EQ(long_name.size(), 40u);
    // The lengths are longer than the 32-character buffer, exactly as long, and one shorter, the
    // longest that leaves room for the terminator.
    for (const std::string& name : {long_name, long_name.substr(0, 32), long_name.substr(0, 31)}) {
        SCOPED_TRACE(name.size());
        memory_ogf model;
        model.m_skeletal = true;
        add_bone(model, "root", "");
        add_bone(model, name, "root");
        host_model m;
        ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
        ASSERT_EQ(m.data.bones.size(), 2u);
        EXPECT_EQ(m.data.bones[1].name, name);
        EXPECT_EQ(m.data.bones[1].comment, "materials\\" + name);
        msBone* bone = msModel_GetBoneAt(m.handle(), 1);
        EXPECT_EQ(ms3d_read_name<ms3d_name_size>(msBone_GetName, bone), name.substr(0, 32));
    }
}

TEST(import_skeleton, two_roots_import_the_first_tree_only)
{
    memory_ogf model;
    model.m_skeletal = true;
    add_bone(model, "first", "");
    add_bone(model, "second", "");
    add_bone(model, "second_child", "second");
    // Added after the whole second tree, yet it is imported: the walk follows the links between
    // bones and not their place in the list.
    add_bone(model, "first_child", "first");
    host_model m;
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    ASSERT_EQ(m.data.bones.size(), 2u);
    EXPECT_EQ(m.data.bones[0].name, "first");
    EXPECT_EQ(m.data.bones[1].name, "first_child");
}

TEST(import_skeleton, forty_six_bones_ask_nothing)
{
    memory_ogf model;
    model.m_skeletal = true;
    add_skeleton(model, 46);
    host_model m;
    // 46 lies between 45 and 47, the two bone counts that bring up a question. With Yes lined up,
    // a question asked by mistake would also start a conversion and show in the bone count.
    scripted_desktop desk({IDYES, IDYES});
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    EXPECT_TRUE(desk.m_asked.empty());
    EXPECT_EQ(m.data.bones.size(), 46u);
}

TEST(import_skeleton, a_deep_chain_imports_without_recursion)
{
    memory_ogf model;
    model.m_skeletal = true;
    // The tree is as deep as it has bones, so a walk that called itself for each child would need
    // 20000 nested calls and could run out of stack.
    add_skeleton(model, 20000);
    host_model m;
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    EXPECT_EQ(m.data.bones.size(), 20000u);
    EXPECT_EQ(m.data.bones.back().parent, "bone19998");
}

namespace {

// A character: its skeleton as a chain, one skinned triangle.
memory_ogf& character(memory_ogf& model, size_t bones, const std::vector<std::string>& names)
{
    // The bone count is what later decides whether the importer asks about a conversion: 45 for
    // one direction, 47 for the other. All three vertices hang on the first bone, because
    // triangle_vertices sets no bones.
    model.m_skeletal = true;
    add_skeleton(model, bones, names);
    std::vector<vertex> v = triangle_vertices();
    set_vertices(model.vertices(), v, true);
    set_indices(model.indices(), {0, 1, 2});
    return model;
}

}  // namespace

TEST(npc_conversion, shoc_to_cs_cop_with_yes)
{
    memory_ogf model;
    // Engine names of a ShoC skeleton: no "bip01" above the pelvis yet.
    character(model, 45, {"root", "bip01_pelvis", "bip01_spine"});
    host_model m;
    scripted_desktop desk({IDYES});
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    ASSERT_EQ(desk.m_asked.size(), 1u);
    EXPECT_EQ(desk.m_asked[0].text, model_importer::npc_shoc_question);
    // The same text is compared with spelled-out bytes too, because the check against the
    // importer's constant alone would still pass if that constant were changed.
    EXPECT_EQ(desk.m_asked[0].text, "\xc3\xf0\xf3\xe7\xe8\xec \xec\xee\xe4\xe5\xeb\xfc \xcd\xcf\xd1 \xe8\xe7 \xd2\xd7. "
                                    "\xca\xee\xed\xe2\xe5\xf0\xf2\xe8\xf0\xee\xe2\xe0\xf2\xfc \xe2 \xd7\xcd/\xc7\xcf?");
    EXPECT_EQ(desk.m_asked[0].caption, "X-Ray Importer");
    // The mask leaves only the choice of buttons, so an icon or other flag in the type does not
    // matter here.
    EXPECT_EQ(desk.m_asked[0].type & MB_TYPEMASK, UINT(MB_YESNO));

    // The 45 bones of the model plus the two put above them, "root_stalker" and "bip01".
    ASSERT_EQ(m.data.bones.size(), 47u);
    const host::bone& root = m.data.bones[0];
    EXPECT_EQ(root.name, "root_stalker");
    EXPECT_EQ(root.position, (host::vec3{0, 0, 0}));
    EXPECT_EQ(bits(root.rotation[0]), 0u);
    // The bits are those of the float one step beyond minus pi, and the zeros beside it must be
    // positive zeros. A comparison with a tolerance would show neither.
    EXPECT_EQ(bits(root.rotation[1]), 0xC0490FDCu);
    EXPECT_EQ(bits(root.rotation[2]), 0u);
    const host::bone& bip01 = m.data.bones[1];
    EXPECT_EQ(bip01.name, "bip01");
    EXPECT_EQ(bip01.parent, "root_stalker");
    // "bip01" stands where the pelvis stood; the pelvis is its child at the origin.
    const host::bone& pelvis = m.data.bones[3];
    EXPECT_EQ(pelvis.name, "bip01_pelvis");
    EXPECT_EQ(pelvis.parent, "bip01");
    EXPECT_EQ(pelvis.position, (host::vec3{0, 0, 0}));
    // This is the pelvis offset from add_skeleton, (1, 0.5, 0.25), with z negated.
    EXPECT_EQ(bip01.position, (host::vec3{1, 0.5f, -0.25f}));
    EXPECT_EQ(m.data.bones[2].name, "root");
    EXPECT_EQ(m.data.bones[4].name, "bip01_spine");
    // Every vertex turned half a turn about the vertical axis: (x, y, -z) then (-x, y, z).
    const auto& mv = m.data.meshes[0].vertices;
    EXPECT_EQ(mv[0].position, (host::vec3{-1, 2, 3}));
    EXPECT_EQ(mv[2].position, (host::vec3{-7, 8, 9}));
    // The corner normals stay as the import set them.
    EXPECT_EQ(m.data.meshes[0].triangles[0].corner_normal(0), (host::vec3{1, 0, 0}));
    // Vertex bones point at the model's bones behind the two new ones.
    EXPECT_EQ(mv[0].bone, 2);
}

TEST(npc_conversion, the_bip01_constant_is_stored_bit_for_bit)
{
    // With no pelvis in the model the "bip01" bone keeps its own position.
    memory_ogf model;
    // Without given names the bones are called bone0 to bone44, so the conversion finds no pelvis
    // whose position it could take over.
    character(model, 45, {});
    host_model m;
    scripted_desktop desk({IDYES});
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    EXPECT_EQ(bits(m.data.bones[1].position[0]), 0u);
    // These are the bits of 0.98f: the bone stands that far up the y axis.
    EXPECT_EQ(bits(m.data.bones[1].position[1]), 0x3F7AE148u);
    EXPECT_EQ(bits(m.data.bones[1].position[2]), 0u);
    EXPECT_EQ(m.data.bones[1].rotation, (host::vec3{0, 0, 0}));
}

TEST(npc_conversion, shoc_to_cs_cop_leaves_earlier_host_bones_alone)
{
    host_model m;
    // The names are the ones the conversion works on, and these bones come first in the host
    // model. A search by name from the start of the bone list would find them and change the wrong
    // bones, so the importer has to keep to the bones it has just added.
    for (const char* name : {"bip01", "bip01_pelvis"}) {
        host::bone& b = m.data.bones.emplace_back();
        b.name = name;
        b.position = {5, 5, 5};
    }
    memory_ogf model;
    character(model, 45, {"root", "bip01_pelvis"});
    scripted_desktop desk({IDYES});
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    EXPECT_EQ(m.data.bones[0].position, (host::vec3{5, 5, 5}));
    EXPECT_EQ(m.data.bones[1].position, (host::vec3{5, 5, 5}));
    EXPECT_EQ(m.data.bones[1].parent, "");
    // Two earlier bones come first, so the new ones are root_stalker at 2, bip01 at 3, the model's
    // root at 4 and its pelvis at 5.
    EXPECT_EQ(m.data.bones[3].name, "bip01");
    EXPECT_EQ(m.data.bones[3].position, (host::vec3{1, 0.5f, -0.25f}));
    EXPECT_EQ(m.data.bones[5].parent, "bip01");
}

TEST(npc_conversion, cs_cop_to_shoc_with_yes)
{
    memory_ogf model;
    character(model, 47, {"root_stalker", "bip01", "bip01_pelvis", "bip01_spine"});
    std::vector<vertex> v = triangle_vertices();
    // The first two bones, root_stalker and bip01, are dropped, so this vertex loses its bone.
    // Engine bone 3 moves up by two places and becomes host bone 1.
    v[0].bone0 = v[0].bone1 = 0;  // a dropped bone
    v[1].bone0 = v[1].bone1 = 3;
    set_vertices(model.vertices(), v, true);
    // A mesh already in the host model is turned too.
    host_model m;
    m.data.meshes.emplace_back().vertices.emplace_back().position = {1, 2, 3};
    scripted_desktop desk({IDYES});
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    ASSERT_EQ(desk.m_asked.size(), 1u);
    EXPECT_EQ(desk.m_asked[0].text,
              "\xc3\xf0\xf3\xe7\xe8\xec \xec\xee\xe4\xe5\xeb\xfc \xcd\xcf\xd1 \xe8\xe7 \xd7\xcd/\xc7\xcf. "
              "\xca\xee\xed\xe2\xe5\xf0\xf2\xe8\xf0\xee\xe2\xe0\xf2\xfc \xe2 \xd2\xd7?");
    EXPECT_EQ(desk.m_asked[0].caption, "X-Ray Importer");

    ASSERT_EQ(m.data.bones.size(), 45u);
    const host::bone& root = m.data.bones[0];
    EXPECT_EQ(root.name, "bip01_pelvis");
    EXPECT_EQ(root.parent, "");
    // At the second bone's offset, with the engine rotation (0, 3.1415961, 1.5707980).
    EXPECT_EQ(root.position, (host::vec3{1, 0.5f, -0.25f}));
    // The expected pose is worked out from the exact bits of the two angles and the engine-side
    // offset of bip01. The results are compared bit by bit, so a constant rounded differently
    // would fail.
    const bone_pose expected = host_pose_from_engine(
        {0, std::bit_cast<float>(0x40490FE9u), std::bit_cast<float>(0x3FC90FE9u)}, {1, 0.5f, 0.25f});
    EXPECT_EQ(bits(root.rotation[0]), bits(expected.rotation.x));
    EXPECT_EQ(bits(root.rotation[1]), bits(expected.rotation.y));
    EXPECT_EQ(bits(root.rotation[2]), bits(expected.rotation.z));
    // The conversion writes the new rotation into the model it was given, not only into the host
    // model. The caller's pelvis bone has changed after the import, whereas a No leaves it as it
    // was.
    EXPECT_EQ(bits(model.bones()[2]->bind_rotate().y), 0x40490FE9u);
    EXPECT_EQ(bits(model.bones()[2]->bind_rotate().z), 0x3FC90FE9u);
    EXPECT_EQ(bits(model.bones()[2]->bind_rotate().x), 0u);
    EXPECT_EQ(m.data.bones[1].name, "bip01_spine");
    EXPECT_EQ(m.data.bones[1].parent, "bip01_pelvis");

    // The earlier mesh is already in host coordinates, so it gets only the half turn: x and z
    // change sign, from (1, 2, 3) to (-1, 2, -3). The imported vertex has its z negated first and
    // ends at (-1, 2, 3).
    EXPECT_EQ(m.data.meshes[0].vertices[0].position, (host::vec3{-1, 2, -3}));
    const auto& mv = m.data.meshes[1].vertices;
    EXPECT_EQ(mv[0].position, (host::vec3{-1, 2, 3}));
    EXPECT_EQ(mv[0].bone, 0);  // the dropped bone falls back to the new root
    EXPECT_EQ(mv[1].bone, 1);
}

TEST(npc_conversion, no_imports_the_skeleton_unchanged)
{
    // Both sizes use the same bone names and both are asked once, so the question depends on the
    // number of bones and not on what they are called.
    for (size_t n : {size_t(45), size_t(47)}) {
        SCOPED_TRACE(n);
        memory_ogf model;
        character(model, n, {"root_stalker", "bip01", "bip01_pelvis"});
        host_model m;
        scripted_desktop desk({IDNO});
        ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
        EXPECT_EQ(desk.m_asked.size(), 1u);
        ASSERT_EQ(m.data.bones.size(), n);
        EXPECT_EQ(m.data.bones[0].name, "root_stalker");
        EXPECT_EQ(m.data.bones[2].position, (host::vec3{2, 0.5f, -0.5f}));
        // Only the usual change of sign in z is applied here; the half turn belongs to the
        // conversions.
        EXPECT_EQ(m.data.meshes[0].vertices[0].position, (host::vec3{1, 2, -3}));
        EXPECT_EQ(bits(model.bones()[2]->bind_rotate().y), 0u);
    }
}

TEST(annotations_of_a_game_model, model_first_mesh_and_bone_comments)
{
    memory_ogf model;
    model.m_skeletal = true;
    model.m_hierarchical = true;
    add_skeleton(model, 2, {"root", "spine"});
    model.user_data() = "[params]\r\nkey = value\r\n";
    for (const char* name : {"idle", "walk"}) {
        // The motions hold nothing but a name, which is enough because the comment lists only
        // names.
        auto motion = std::make_unique<xr_skl_motion>();
        motion->name() = name;
        model.motions().push_back(std::move(motion));
    }
    for (int i = 0; i != 2; ++i) {
        auto child = std::make_unique<memory_ogf>();
        set_vertices(child->vertices(), triangle_vertices(), false);
        set_indices(child->indices(), {0, 1, 2});
        model.children().push_back(std::move(child));
    }
    host_model m;
    ASSERT_EQ(model_importer(m.handle()).import_ogf(model), 0);
    EXPECT_EQ(m.data.comment, "[params]\r\nkey = value\r\n");
    // Each motion takes one line with a leading space and a line break at its end. The list goes
    // to the first mesh only.
    EXPECT_EQ(m.data.meshes[0].comment, " idle\r\n walk\r\n");
    EXPECT_EQ(m.data.meshes[1].comment, "");
    EXPECT_EQ(m.data.bones[0].comment, "materials\\root");
    EXPECT_EQ(m.data.bones[1].comment, "materials\\spine");

    // The model now has both motions of its own and a reference to others. The reference takes the
    // place of the list in the comment and is stored as it stands, without the space or line
    // break.
    model.motion_refs() = "stalker_animation";
    host_model again;
    ASSERT_EQ(model_importer(again.handle()).import_ogf(model), 0);
    EXPECT_EQ(again.data.meshes[0].comment, "stalker_animation");
}
