// The scene of host documents: what other tools see of a host model, and host models read
// from documents that other tools made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foreign_document.h"
#include "gltf_document.h"
#include "gltf_scene.h"
#include "gltf_validator.h"
#include "host_pose.h"
#include "ms_model.h"
#include "temp_dir.h"

using namespace brakka::host;
using brakka::host::test::foreign_document;
using brakka::host::test::make_foreign_document;

namespace {

// A document is told apart by its first four bytes: those starting with "glTF" go to the binary
// loader, the rest to the JSON loader. A failed load is only an EXPECT, so the half-filled model
// still comes back. Callers therefore ASSERT the sizes they rely on before they index into it.
tinygltf::Model parse(const std::string& bytes)
{
    tinygltf::TinyGLTF loader;
    tinygltf::Model g;
    std::string err, warn;
    bool ok = bytes.rfind("glTF", 0) == 0
                  ? loader.LoadBinaryFromMemory(&g, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                unsigned(bytes.size()))
                  : loader.LoadASCIIFromString(&g, &err, &warn, bytes.data(), unsigned(bytes.size()), "");
    EXPECT_TRUE(ok) << err;
    return g;
}

// The values of a float (or unsigned integer) accessor of a parsed document.
std::vector<double> values(const tinygltf::Model& g, int accessor)
{
    // The lookups use at() because an absent accessor or view is -1 in tinygltf. As a size_t that
    // becomes a huge index, which throws and fails the test instead of reading stray memory.
    const tinygltf::Accessor& a = g.accessors.at(size_t(accessor));
    const tinygltf::BufferView& v = g.bufferViews.at(size_t(a.bufferView));
    // Components are read back to back from this address, so the accessor has to be tightly
    // packed; a byteStride on the view is not looked at.
    const unsigned char* p = g.buffers.at(size_t(v.buffer)).data.data() + v.byteOffset + a.byteOffset;
    // This counts components, not elements: a VEC3 accessor of 5 elements gives 15 values, and
    // callers find element v at v * 3.
    size_t n = a.count * size_t(tinygltf::GetNumComponentsInType(uint32_t(a.type)));
    std::vector<double> out;
    for (size_t i = 0; i != n; ++i) {
        switch (a.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float f;
            // The copy goes through memcpy because the byte pointer need not be aligned for a
            // float, and reading it through a cast pointer would be undefined.
            std::memcpy(&f, p + 4 * i, 4);
            out.push_back(f);
            break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            out.push_back(p[i]);
            break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t s;
            std::memcpy(&s, p + 2 * i, 2);
            out.push_back(s);
            break;
        }
        // A component type not listed above is taken as four bytes, unsigned.
        default: {
            uint32_t u;
            std::memcpy(&u, p + 4 * i, 4);
            out.push_back(u);
        }
        }
    }
    return out;
}

// The Hamilton product, for quaternions that act on column vectors as glTF's do.
pose_quaternion product(const pose_quaternion& a, const pose_quaternion& b)
{
    // The right factor turns first: product(a, b) rotates by b and then by a. Swapping the
    // arguments gives another rotation unless both share an axis.
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The axis has to be of unit length, or the result is no unit quaternion and the comparisons below
// fail. The half angle is what quaternions store: a quarter turn about Z gives z = w = 0.7071.
pose_quaternion about(double x, double y, double z, double angle)
{
    return {x * std::sin(angle / 2), y * std::sin(angle / 2), z * std::sin(angle / 2), std::cos(angle / 2)};
}

// Same rotation: q and -q turn alike.
void expect_same_rotation(const pose_quaternion& a, const pose_quaternion& b, double tolerance)
{
    // For unit quaternions the dot product is the cosine of half the angle between the two
    // rotations, and its absolute value makes the sign irrelevant. The tolerance is thus on a
    // cosine: an angle d costs about d * d / 8, so 1e-7 still lets through roughly 0.0009 radians.
    double dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::abs(dot), 1.0, tolerance)
        << a.x << ' ' << a.y << ' ' << a.z << ' ' << a.w << " vs " << b.x << ' ' << b.y << ' ' << b.z << ' ' << b.w;
}

// ---- models made in code ------------------------------------------------------------------

vertex at(float x, float y, float z, int bone = -1)
{
    // A bone of -1 means the vertex hangs on no bone, which is what the static models need; the
    // skinned ones pass or set an index into the model's bones.
    vertex v;
    v.position = {x, y, z};
    v.bone = bone;
    return v;
}

// A unit quad of two triangles; the corner normals differ at vertex 0 between the triangles.
model static_model()
{
    // The references taken here point into growing lists, so each is finished with before its list
    // grows: a before the second triangle is added, me and b before the second mesh.
    model m;
    m.comment = "static";
    material& ma = m.materials.emplace_back();
    // The name is one byte per letter in the host's Cyrillic code page. The scene test expects the
    // last byte, 0xEA, to come out as the two UTF-8 bytes D0 BA, since glTF text is UTF-8.
    ma.name = "wood\xEA";  // "woodк"
    ma.diffuse_texture = "wood\\wood_planks";
    ma.comment = "eshader = def_shaders\\def_vertex";
    mesh& me = m.meshes.emplace_back();
    me.name = "board";
    me.material = 0;
    for (vertex v : {at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0)})
        me.vertices.push_back(v);
    // The second triangle names entry 1 of this list, yet its corners are also given normals of
    // their own below. The scene shows the corner's: its first corner comes out as (0, 0.6, 0.8),
    // not as the (0, 0, 1) that entry 1 would give.
    me.normals = {vec3{0, 0, 1}, vec3{0, 0, 2}};
    triangle& a = me.add_triangle();
    a.vertices = {0, 1, 2};
    // Both triangles give the vertices they share, 0 and 2, the same texture coordinates. That
    // leaves the normals as the one thing that can split a vertex in this mesh.
    a.texcoords = {vec2{0, 1}, vec2{1, 1}, vec2{1, 0}};
    for (size_t c = 0; c != 3; ++c)
        a.set_corner_normal(c, {0, 0, 1});
    triangle& b = me.add_triangle();
    b.vertices = {0, 2, 3};
    b.normals = {1, 1, 1};
    b.texcoords = {vec2{0, 1}, vec2{1, 0}, vec2{0, 0}};
    // Not of unit length, and one of none: the scene shows unit normals, the face's for none.
    const vec3 corners[] = {{0, 0.6f, 0.8f}, {0, 0, 2}, {0, 0, 0}};
    for (size_t c = 0; c != 3; ++c)
        b.set_corner_normal(c, corners[c]);
    m.meshes.emplace_back().name = "empty";
    return m;
}

// Bones are linked by the parent's name, with an empty name for a root. The rotation is three
// angles in radians about X, Y and Z, applied in that order, and position and rotation are
// relative to the parent.
bone bone_at(const char* name, const char* parent, vec3 position, vec3 rotation)
{
    bone b;
    b.name = name;
    b.parent = parent;
    b.position = position;
    b.rotation = rotation;
    return b;
}

model skinned_model()
{
    // The bones form one chain, each the child of the one before it. The test of the inverse bind
    // matrices depends on that order when it takes bone i - 1 as the parent of bone i.
    model m = static_model();
    m.bones.push_back(bone_at("bip01", "", {0, 0.9f, 0}, {-1.5707964f, 0, 0.3f}));
    m.bones.push_back(bone_at("spine", "bip01", {0.1f, 0.2f, 0.3f}, {0.2f, -0.4f, 0.1f}));
    m.bones.push_back(bone_at("head", "spine", {0, 0.3f, 0}, {0, 0, 0.5f}));
    mesh& me = m.meshes[0];
    me.vertices[0].bone = 0;
    me.vertices[1].bone = 1;
    // The first percentage belongs to the vertex's own bone, the next two to the first two extra
    // bones, and -1 marks an unused place. So this vertex follows bone 1 by 60 % and bone 0 by 40
    // %. Vertex 0 has no extra bones and follows bone 0 entirely.
    me.vertices[1].bones = {0, -1, -1};
    me.vertices[1].weights = {60, 40, 0};
    me.vertices[2].bone = 2;
    me.vertices[2].bones = {1, 0, -1};
    me.vertices[2].weights = {50, 30, 20};
    me.vertices[3].bone = 1;
    me.vertices[3].bones = {0, 2, 1};  // the last extra bone takes what is left, merged with the first
    // These add up to 90, and the missing 10 go to the third extra bone. That is bone 1, the
    // vertex's own, so bone 1 ends with 40 + 10 = 50 %, bone 0 with 30 % and bone 2 with 20 %.
    me.vertices[3].weights = {40, 30, 20};
    return m;
}

model animated_model()
{
    // Frames count from 1 at 30 per second, so frame 11 stands at 10 / 30 s. Key values are
    // relative to the bone's rest pose, which is why a key of zeros leaves the bone at rest.
    model m = skinned_model();
    m.total_frames = 11;
    bone& spine = m.bones[1];
    spine.position_keys = {{1, {0, 0, 0}}, {11, {10, 0, 0}}};
    // Positions are keyed at frames 1 and 11 but rotations at 1, 6 and 11, so the two channels of
    // this bone need separate lists of times.
    spine.rotation_keys = {{1, {0, 0, 0}}, {6, {0.5f, 0, 0}}, {11, {0, 0.25f, 0}}};
    // The first key lies before frame 1, which would be a negative time in the scene; the
    // animation test expects it at time 0 instead.
    m.bones[2].rotation_keys = {{0.5f, {0.1f, 0, 0}}, {4, {0.2f, 0, 0}}};
    return m;
}

// Binary mode matters: on a platform that translates line ends, a GLB would otherwise be changed
// wherever one of its bytes happens to be a newline.
void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Runs the validator on a file: true when it ran (the test then checks the report); false
// when it is not installed, which fails the test under CI (the caller then returns) and skips
// it elsewhere (see VALIDATE).
bool validated(const std::string& path, brakka::validator_report& report)
{
    report = brakka::validate_gltf(path);
    if (report.ran)
        return true;
    // ADD_FAILURE records the failure but lets the function go on, so the false below still
    // reaches the caller, which has to leave the test by itself.
    if (brakka::validator_required())
        ADD_FAILURE() << "the glTF validator cannot run: " << report.problem;
    return false;
}

// This is a macro because both return and GTEST_SKIP leave only the function they stand in, which
// has to be the test body. It therefore fits functions that return void, and in a loop it ends the
// whole test at the first document, not just that round.
#define VALIDATE(path, report)                                                                                         \
    if (!validated(path, report)) {                                                                                    \
        if (brakka::validator_required())                                                                              \
            return;                                                                                                    \
        GTEST_SKIP() << "glTF validator not run: " << report.problem;                                                  \
    }

}  // namespace

// ---- the rotation convention ----------------------------------------------------------------

TEST(host_pose, follows_the_host_angle_convention)
{
    const double a = 0.7;
    // Poses are matrices for row vectors, with the translation in row 3, so they are the transpose
    // of the usual column form. The sign of the sine in these two places tells a correct matrix
    // from a transposed one, which would turn the other way.
    pose_matrix y = euler_xyz_matrix(0, a, 0);
    EXPECT_DOUBLE_EQ(y.m[0][2], -std::sin(a));
    EXPECT_DOUBLE_EQ(y.m[2][0], std::sin(a));
    // Angles come back for |y| below 90 degrees.
    for (auto angles : {std::array<double, 3>{0.1, 0.2, 0.3}, {-1.2, 1.4, 3.0}, {3.1, -0.2, -2.9}}) {
        // The outer angles go well past 90 degrees, as 3.1 and -2.9 do, so they have to come back
        // in their full range of half a turn each way. Only the middle one stays below a right
        // angle, where a rotation has a single set of such angles.
        std::array<double, 3> back = euler_xyz_angles(euler_xyz_matrix(angles[0], angles[1], angles[2]));
        for (size_t i = 0; i != 3; ++i)
            EXPECT_NEAR(back[i], angles[i], 1e-12);
    }
    // In glTF's terms the angles turn about X, then Y, then Z: the quaternion qz * qy * qx.
    expect_same_rotation(gltf_rotation(euler_xyz_matrix(a, 0, 0)), about(1, 0, 0, a), 1e-15);
    expect_same_rotation(gltf_rotation(euler_xyz_matrix(0, a, 0)), about(0, 1, 0, a), 1e-15);
    expect_same_rotation(gltf_rotation(euler_xyz_matrix(0.3, -0.5, 1.1)),
                         product(about(0, 0, 1, 1.1), product(about(0, 1, 0, -0.5), about(1, 0, 0, 0.3))), 1e-15);
    // And back.
    pose_matrix r = matrix_from_gltf_rotation(about(0, 0, 1, 0.4));
    std::array<double, 3> angles = euler_xyz_angles(r);
    EXPECT_NEAR(angles[0], 0, 1e-15);
    EXPECT_NEAR(angles[1], 0, 1e-15);
    EXPECT_NEAR(angles[2], 0.4, 1e-15);
}

// Positions ease in and out between keys while rotations go evenly, as the next test shows. Frame
// 3 is f = 0.2 of the way from 1 to 11, and 3 * f^2 - 2 * f^3 = 0.104, which of 10 is 1.04; an
// even walk would give 2. Half way, at frame 6, both agree on 5.
TEST(host_pose, samples_keys_as_the_motion_export_does)
{
    bone b;
    b.position_keys = {{1, {0, 0, 0}}, {11, {10, 0, 0}}};
    bone_key_sampler s(b);
    EXPECT_DOUBLE_EQ(s.sample(6).m[3][0], 5.0);
    EXPECT_NEAR(s.sample(3).m[3][0], 1.04, 1e-12);
    // Outside the keyed range the nearest key holds: frame 0 shows the first key and frame 20 the
    // last, with nothing extrapolated.
    EXPECT_DOUBLE_EQ(s.sample(0).m[3][0], 0.0);
    EXPECT_DOUBLE_EQ(s.sample(20).m[3][0], 10.0);
    // Composed with the rest pose, the key first.
    bone rested = bone_at("b", "", {1, 2, 3}, {0, 0, 1.5707963267948966f});
    // The key (1, 0, 0) is turned a quarter about Z into (0, 1, 0) and then moved by (1, 2, 3),
    // which gives (1, 3, 3). In the other order the key would be added unturned and give (2, 2,
    // 3).
    rested.position_keys = {{1, {1, 0, 0}}};
    pose_matrix pose = bone_key_sampler(rested).sample(1);
    EXPECT_NEAR(pose.m[3][0], 1.0, 1e-7);
    EXPECT_NEAR(pose.m[3][1], 3.0, 1e-7);
    EXPECT_NEAR(pose.m[3][2], 3.0, 1e-7);
}

TEST(host_pose, finds_the_pair_of_keys_as_a_walk_from_the_first_does)
{
    // Keys in order, one frame keyed twice: at that frame the later of the two starts the pair.
    bone b;
    b.rotation_keys = {{1, {0, 0, 0}}, {5, {0, 0, 0.4f}}, {5, {0, 0, 1.0f}}, {9, {0, 0, 1.4f}}};
    bone_key_sampler in_order(b);
    // Two keys stand at frame 5, with 0.4 and 1.0. The frame itself shows 1.0, frame 3 still heads
    // for 0.4 and is half way at 0.2, and frame 7 starts from 1.0 and is half way to 1.4 at 1.2.
    EXPECT_NEAR(euler_xyz_angles(in_order.sample(5))[2], 1.0, 1e-6);
    EXPECT_NEAR(euler_xyz_angles(in_order.sample(3))[2], 0.2, 1e-6);
    EXPECT_NEAR(euler_xyz_angles(in_order.sample(7))[2], 1.2, 1e-6);
    // Out of order, as the host may hold them: the first pair that holds the frame, walking from
    // the first key (frame 3 lies between the first two, frames 1 and 9).
    b.rotation_keys = {{1, {0, 0, 0}}, {9, {0, 0, 1.4f}}, {5, {0, 0, 0.4f}}};
    bone_key_sampler shuffled(b);
    // Frame 3 is a quarter of the way from frame 1 to frame 9, and a quarter of 1.4 is 0.35. This
    // also shows that rotations are not eased, since easing would give about 0.22.
    EXPECT_NEAR(euler_xyz_angles(shuffled.sample(3))[2], 0.35, 1e-6);
    // The key that stands at the frame itself wins, although it comes last in the list: 0.4, not
    // the 0.7 half way between frames 1 and 9.
    EXPECT_NEAR(euler_xyz_angles(shuffled.sample(5))[2], 0.4, 1e-6);
}

// ---- the scene written --------------------------------------------------------------------

TEST(scene, meshes_split_vertices_where_corners_differ)
{
    // The writer makes one glTF vertex for each distinct combination of host vertex, normal and
    // texture coordinates. Four host vertices become five here, because vertex 0 needs two
    // normals, while vertex 2 has (0, 0, 1) and (0, 0, 2), which are one after scaling.
    tinygltf::Model g = parse(write_document(static_model(), document_format::glb));
    ASSERT_EQ(g.meshes.size(), 1u);
    ASSERT_EQ(g.meshes[0].primitives.size(), 1u);
    EXPECT_EQ(g.meshes[0].name, "board");
    const tinygltf::Primitive& p = g.meshes[0].primitives[0];
    EXPECT_EQ(p.mode, TINYGLTF_MODE_TRIANGLES);
    EXPECT_EQ(p.material, 0);
    std::vector<double> positions = values(g, p.attributes.at("POSITION"));
    std::vector<double> normals = values(g, p.attributes.at("NORMAL"));
    std::vector<double> uv = values(g, p.attributes.at("TEXCOORD_0"));
    std::vector<double> indices = values(g, p.indices);
    // Vertex 0 has two normals, vertex 2 one normal but (after scaling to unit length) the same;
    // vertex 3 takes the face's normal.
    EXPECT_EQ(positions.size(), 5u * 3);
    ASSERT_EQ(indices.size(), 6u);
    // The expected values are listed per triangle corner and looked up through the indices, so the
    // test does not depend on the order in which the writer numbers its vertices. The last row is
    // the corner with a zero normal, which shows the (0, 0, 1) of its face.
    const double expected_normals[6][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0.6, 0.8}, {0, 0, 1}, {0, 0, 1}};
    const double expected_uv[6][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
    const double expected_positions[6][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (size_t c = 0; c != 6; ++c) {
        size_t v = size_t(indices[c]);
        for (size_t k = 0; k != 3; ++k) {
            EXPECT_NEAR(normals[v * 3 + k], expected_normals[c][k], 1e-7) << c;
            EXPECT_EQ(positions[v * 3 + k], expected_positions[c][k]) << c;
        }
        EXPECT_EQ(uv[v * 2], expected_uv[c][0]);
        EXPECT_EQ(uv[v * 2 + 1], expected_uv[c][1]);
    }
    ASSERT_EQ(g.materials.size(), 1u);
    EXPECT_EQ(g.materials[0].name, "wood\xD0\xBA");
    // The texture path travels as it is in the material's extras, backslash included, and no glTF
    // image is made from it. A reader of the document thus has no picture file to look for.
    EXPECT_EQ(g.materials[0].extras.Get("diffuse_texture").Get<std::string>(), "wood\\wood_planks");
    EXPECT_EQ(g.materials[0].extras.Get("comment").Get<std::string>(), "eshader = def_shaders\\def_vertex");
    EXPECT_TRUE(g.images.empty());
    // Each mesh has a node of its own; one without triangles has no glTF mesh.
    ASSERT_EQ(g.scenes.size(), 1u);
    EXPECT_EQ(g.defaultScene, 0);
    ASSERT_EQ(g.scenes[0].nodes.size(), 2u);
    EXPECT_EQ(g.nodes[size_t(g.scenes[0].nodes[0])].name, "board");
    EXPECT_EQ(g.nodes[size_t(g.scenes[0].nodes[0])].mesh, 0);
    EXPECT_EQ(g.nodes[size_t(g.scenes[0].nodes[1])].name, "empty");
    // In tinygltf -1 means that the property is absent. The empty mesh keeps its node, and so its
    // name and place in the order, though glTF has no way to write a mesh without primitives.
    EXPECT_EQ(g.nodes[size_t(g.scenes[0].nodes[1])].mesh, -1);
}

TEST(scene, many_meshes_keep_their_own_vertices_in_mesh_order)
{
    // More meshes than are made at a time, of different sizes, some without triangles: each
    // glTF mesh is its own host mesh's, in the host's order.
    model m;
    // The sizes are triangle counts. They are uneven so that meshes finish at different times if
    // made side by side, and the zeros make mesh numbers fall behind node numbers.
    const size_t sizes[] = {3, 0, 40, 7, 1, 0, 90, 12, 5, 33, 2, 61, 4};
    for (size_t i = 0; i != std::size(sizes); ++i) {
        mesh& me = m.meshes.emplace_back();
        me.name = "part " + std::to_string(i);
        // Each vertex carries its origin as its position: mesh number, triangle number, corner
        // number. A vertex that ends up in the wrong mesh or place is then recognised by its
        // coordinates alone. The largest mesh has 270 vertices, well within the 16-bit indices.
        for (size_t t = 0; t != sizes[i]; ++t) {
            for (size_t c = 0; c != 3; ++c)
                me.vertices.push_back(at(float(i), float(t), float(c)));
            triangle& tr = me.add_triangle();
            tr.vertices = {uint16_t(t * 3), uint16_t(t * 3 + 1), uint16_t(t * 3 + 2)};
        }
    }
    tinygltf::Model g = parse(write_document(m, document_format::glb));
    ASSERT_EQ(g.scenes.size(), 1u);
    ASSERT_EQ(g.scenes[0].nodes.size(), std::size(sizes));
    for (size_t i = 0; i != std::size(sizes); ++i) {
        const tinygltf::Node& node = g.nodes[size_t(g.scenes[0].nodes[i])];
        EXPECT_EQ(node.name, "part " + std::to_string(i));
        // A mesh without triangles has no primitive to look at, so the round ends before the
        // lookup below, which would otherwise use index -1.
        if (sizes[i] == 0) {
            EXPECT_EQ(node.mesh, -1) << i;
            continue;
        }
        // The mesh number is not compared with i, because the empty meshes take no number: node 2
        // shows the second glTF mesh, not the third.
        ASSERT_GE(node.mesh, 0) << i;
        const tinygltf::Primitive& p = g.meshes[size_t(node.mesh)].primitives.at(0);
        std::vector<double> positions = values(g, p.attributes.at("POSITION"));
        std::vector<double> indices = values(g, p.indices);
        ASSERT_EQ(indices.size(), sizes[i] * 3) << i;
        // No two corners share a position, so nothing may be merged: three vertices per triangle
        // with three coordinates each make nine values.
        ASSERT_EQ(positions.size(), sizes[i] * 9) << i;
        for (size_t c = 0; c != indices.size(); ++c) {
            size_t v = size_t(indices[c]);
            ASSERT_LT(v * 3 + 2, positions.size());
            EXPECT_EQ(positions[v * 3], double(i)) << i;
            EXPECT_EQ(positions[v * 3 + 1], double(c / 3)) << i;
            EXPECT_EQ(positions[v * 3 + 2], double(c % 3)) << i;
        }
    }
}

TEST(scene, each_mesh_keeps_its_index_and_joint_sizes_bounds_and_shown_normals)
{
    // A small mesh (16-bit indices, 8-bit joints) and one of more than 65535 glTF vertices, split
    // from fewer host vertices by their texture coordinates (32-bit indices), with more than 256
    // bones (16-bit joints); signed zeros at the bounds; a list normal of no length that corners
    // of two faces name, each showing its own face's normal.
    struct shape {
        // The first shape makes 4 * 3 = 12 glTF vertices and the second 22000 * 3 = 66000, which a
        // 16-bit index cannot reach. Its 30000 host vertices still fit the host's own 16-bit
        // indices. With 300 bones the highest joint is 299, too large for one byte.
        size_t triangles, host_vertices, bones;
        int index_type, joint_type;
    } shapes[] = {{4, 7, 3, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE},
                  {22000, 30000, 300, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT}};
    for (const shape& sh : shapes) {
        SCOPED_TRACE(std::to_string(sh.triangles) + " triangles");
        model m;
        for (size_t b = 0; b != sh.bones; ++b)
            m.bones.push_back(bone_at(("b" + std::to_string(b)).c_str(), b ? "b0" : "", {0, 0, 0}, {0, 0, 0}));
        mesh& me = m.meshes.emplace_back();
        me.name = "shape";
        // Coordinates come from remainders by 5, 3 and 7, so they are small whole numbers that
        // survive as floats exactly and can be compared without a tolerance. Bones are handed out
        // in turn, so that the highest joint numbers are really used.
        for (size_t v = 0; v != sh.host_vertices; ++v)
            me.vertices.push_back(
                at(v == 0 ? -0.0f : float(v % 5) - 2.0f, float(v % 3), float(v % 7), int(v % sh.bones)));
        // Vertex 0 has y and z of plain zero and this one has them as minus zero. They are the
        // smallest values on those axes and compare equal, so the bounds show whether the first
        // one or a later one was kept.
        me.vertices[1].position = {0.0f, -0.0f, -0.0f};
        me.normals = {vec3{0, 0, 0}};
        for (size_t t = 0; t != sh.triangles; ++t) {
            triangle& tr = me.add_triangle();
            for (size_t c = 0; c != 3; ++c) {
                // Corners run through the vertices in order and start over at the end: with 7
                // vertices, corner 7 is vertex 0 again. Some vertices therefore belong to several
                // faces, although they name the same zero normal.
                tr.vertices[c] = uint16_t((t * 3 + c) % sh.host_vertices);
                // The pair of triangle and corner number is different for each corner, so no two
                // corners can be merged and the number of glTF vertices is known in advance.
                tr.texcoords[c] = {float(t), float(c)};
                tr.set_corner_normal(c, {0, 0, 0});
            }
        }
        tinygltf::Model g = parse(write_document(m, document_format::glb));
        ASSERT_EQ(g.meshes.size(), 1u);
        const tinygltf::Primitive& p = g.meshes[0].primitives.at(0);
        EXPECT_EQ(g.accessors.at(size_t(p.indices)).componentType, sh.index_type);
        EXPECT_EQ(g.accessors.at(size_t(p.attributes.at("JOINTS_0"))).componentType, sh.joint_type);
        std::vector<double> positions = values(g, p.attributes.at("POSITION"));
        std::vector<double> normals = values(g, p.attributes.at("NORMAL"));
        std::vector<double> uv = values(g, p.attributes.at("TEXCOORD_0"));
        std::vector<double> joints = values(g, p.attributes.at("JOINTS_0"));
        std::vector<double> indices = values(g, p.indices);
        ASSERT_EQ(indices.size(), sh.triangles * 3);
        ASSERT_EQ(positions.size(), sh.triangles * 9);  // every corner its own texture coordinates
        for (size_t corner = 0; corner != indices.size(); ++corner) {
            const size_t g_vertex = size_t(indices[corner]);
            // This repeats the formula that filled the triangles, so corner and host vertex match
            // without trusting the written indices.
            const vertex& host = me.vertices[(corner) % sh.host_vertices];
            ASSERT_LT(g_vertex * 3 + 2, positions.size());
            for (size_t k = 0; k != 3; ++k)
                ASSERT_EQ(positions[g_vertex * 3 + k], host.position[k]) << corner;
            ASSERT_EQ(uv[g_vertex * 2], double(corner / 3));
            ASSERT_EQ(uv[g_vertex * 2 + 1], double(corner % 3));
            // Joint numbers equal bone numbers because the skin lists its joints in the order of
            // the bones. The first of the four joints is enough here, as these vertices have a
            // single bone.
            ASSERT_EQ(joints[g_vertex * 4], double(host.bone)) << corner;
            // The face's own normal: the cross product of its edges, of unit length.
            const triangle& t = me.triangles[corner / 3];
            const vec3 &a = me.vertices[t.vertices[0]].position, &b = me.vertices[t.vertices[1]].position,
                       &c = me.vertices[t.vertices[2]].position;
            double e1[3], e2[3];
            for (size_t k = 0; k != 3; ++k) {
                e1[k] = double(b[k]) - a[k];
                e2[k] = double(c[k]) - a[k];
            }
            double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A face without area has no direction of its own and is expected to show (0, 0, 1).
            // Triangle 0 is such a face in both shapes: its vertices 0 and 1 both lie at the
            // origin, so one edge has no length.
            for (size_t k = 0; k != 3; ++k)
                ASSERT_NEAR(normals[g_vertex * 3 + k], length > 1e-20 ? n[k] / length : (k == 2 ? 1.0 : 0.0), 1e-6)
                    << corner;
        }
        // The bounds are the positions' own, first of equals kept (the sign of a zero included).
        const tinygltf::Accessor& bounds = g.accessors.at(size_t(p.attributes.at("POSITION")));
        ASSERT_EQ(bounds.minValues.size(), 3u);
        ASSERT_EQ(bounds.maxValues.size(), 3u);
        for (size_t k = 0; k != 3; ++k) {
            double low = positions[k], high = positions[k];
            for (size_t v = 1; v * 3 < positions.size(); ++v) {
                // On equal values std::min and std::max return their first argument, so the value
                // found first stays. With the arguments swapped, a later minus zero would replace
                // an earlier zero.
                low = std::min(low, positions[v * 3 + k]);
                high = std::max(high, positions[v * 3 + k]);
            }
            EXPECT_EQ(bounds.minValues[k], low) << k;
            EXPECT_EQ(bounds.maxValues[k], high) << k;
            // The comparison above cannot see the sign of a zero, since 0.0 == -0.0 holds, so the
            // sign is compared separately.
            EXPECT_EQ(std::signbit(bounds.minValues[k]), std::signbit(low)) << k;
            EXPECT_EQ(std::signbit(bounds.maxValues[k]), std::signbit(high)) << k;
        }
    }
}

TEST(scene, bones_are_a_skin_with_weights_and_inverse_bind_matrices)
{
    model m = skinned_model();
    tinygltf::Model g = parse(write_document(m, document_format::glb));
    ASSERT_EQ(g.skins.size(), 1u);
    const tinygltf::Skin& skin = g.skins[0];
    // Bones are written as the first nodes of the document, in the host's order, so bone i, node i
    // and joint i are the same thing in this test.
    ASSERT_EQ(skin.joints, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(g.nodes[0].name, "bip01");
    EXPECT_EQ(g.nodes[0].children, std::vector<int>{1});
    EXPECT_EQ(g.nodes[1].children, std::vector<int>{2});
    for (size_t i = 0; i != 3; ++i) {
        const bone& b = m.bones[i];
        const tinygltf::Node& n = g.nodes[i];
        for (size_t k = 0; k != 3; ++k)
            EXPECT_EQ(n.translation[k], b.position[k]);
        ASSERT_EQ(n.rotation.size(), 4u);
        // The host's three angles are turned into glTF's quaternion with Z outermost and X applied
        // first. The comparison accepts either sign, since the writer is free to choose one.
        expect_same_rotation({n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]},
                             product(about(0, 0, 1, b.rotation[2]),
                                     product(about(0, 1, 0, b.rotation[1]), about(1, 0, 0, b.rotation[0]))),
                             1e-7);
    }
    // Each inverse bind matrix undoes its joint's global rest pose (column vectors here).
    std::vector<double> ibm = values(g, skin.inverseBindMatrices);
    ASSERT_EQ(ibm.size(), 48u);
    pose_matrix global[3];
    for (size_t i = 0; i != 3; ++i) {
        pose_matrix local = rest_matrix(m.bones[i]);
        // With row vectors a point passes through the left matrix first, so the bone's own pose
        // stands on the left and its parent's global pose on the right. The parent has to be done
        // already, which holds because the bones are a chain in order.
        global[i] = i == 0 ? local : multiply(local, global[i - 1]);
        pose_matrix inverse;
        // The values are taken in the order they are stored, without transposing. glTF stores
        // column-vector matrices column by column, and that is the same sequence as a row-vector
        // matrix row by row.
        for (int r = 0; r != 4; ++r)
            for (int c = 0; c != 4; ++c)
                inverse.m[r][c] = ibm[i * 16 + size_t(r * 4 + c)];
        pose_matrix one = multiply(global[i], inverse);
        for (int r = 0; r != 4; ++r)
            for (int c = 0; c != 4; ++c)
                EXPECT_NEAR(one.m[r][c], r == c ? 1.0 : 0.0, 1e-6) << i;
    }
    // Joints and weights: the exporter's reading of the host's bones and percentages.
    const tinygltf::Node& body = g.nodes[size_t(g.scenes[0].nodes[1])];
    // The scene's first node is the root bone, so the skinned mesh is its second.
    EXPECT_EQ(body.skin, 0);
    const tinygltf::Primitive& p = g.meshes[size_t(body.mesh)].primitives[0];
    std::vector<double> joints = values(g, p.attributes.at("JOINTS_0"));
    std::vector<double> weights = values(g, p.attributes.at("WEIGHTS_0"));
    std::vector<double> positions = values(g, p.attributes.at("POSITION"));
    // The rows are found by position, as vertex 0 has been split in two and both halves must carry
    // the same weights. The last row is the vertex whose percentages add up to 90: bone 1 appears
    // once with 0.5, its own 40 % and the left-over 10 % together.
    struct {
        float x, y;
        std::vector<double> joints, weights;
    } expected[] = {
        {0, 0, {0, 0, 0, 0}, {1, 0, 0, 0}},
        {1, 0, {1, 0, 0, 0}, {0.6, 0.4, 0, 0}},
        {1, 1, {2, 1, 0, 0}, {0.5, 0.3, 0.2, 0}},
        {0, 1, {1, 0, 2, 0}, {0.5, 0.3, 0.2, 0}},
    };
    size_t seen = 0;
    for (size_t v = 0; v * 3 < positions.size(); ++v) {
        for (const auto& e : expected) {
            if (positions[v * 3] != e.x || positions[v * 3 + 1] != e.y)
                continue;
            ++seen;
            for (size_t k = 0; k != 4; ++k) {
                EXPECT_EQ(joints[v * 4 + k], e.joints[k]) << v;
                EXPECT_NEAR(weights[v * 4 + k], e.weights[k], 1e-7) << v;
            }
        }
    }
    // Each written vertex must have matched exactly one row. Without this count, vertices at
    // unexpected positions would be passed over by the loop and the test would still pass.
    EXPECT_EQ(seen, positions.size() / 3);
}

TEST(scene, keys_are_an_animation_composed_with_the_rest_pose)
{
    model m = animated_model();
    tinygltf::Model g = parse(write_document(m, document_format::glb));
    ASSERT_EQ(g.animations.size(), 1u);
    const tinygltf::Animation& a = g.animations[0];
    // Spine: translation and rotation; head: rotation only (its key before frame 1 seen at 1).
    ASSERT_EQ(a.channels.size(), 3u);
    bone_key_sampler spine(m.bones[1]);
    // The channels are recognised by their node and path, not by their place in the list, so the
    // writer may put them in a different order.
    for (const tinygltf::AnimationChannel& c : a.channels) {
        const tinygltf::AnimationSampler& s = a.samplers[size_t(c.sampler)];
        EXPECT_EQ(s.interpolation, "LINEAR");
        std::vector<double> times = values(g, s.input);
        std::vector<double> out = values(g, s.output);
        if (c.target_node == 2) {
            EXPECT_EQ(c.target_path, "rotation");
            // The head's keys at frames 0.5 and 4 appear at 0 s and 3 / 30 s. The time is rounded
            // to a float before comparing, because that is how the document stores it.
            EXPECT_EQ(times, (std::vector<double>{0, float(3.0 / 30)}));
            continue;
        }
        ASSERT_EQ(c.target_node, 1);
        std::vector<float> frames =
            c.target_path == "translation" ? std::vector<float>{1, 11} : std::vector<float>{1, 6, 11};
        ASSERT_EQ(times.size(), frames.size());
        for (size_t k = 0; k != frames.size(); ++k) {
            EXPECT_EQ(times[k], float((frames[k] - 1) / 30.0));
            // What is written is the key already joined with the rest pose, because a glTF channel
            // replaces the node's value instead of adding to it. The sampler gives that joined
            // pose.
            pose_matrix pose = spine.sample(frames[k]);
            if (c.target_path == "translation") {
                for (int j = 0; j != 3; ++j)
                    EXPECT_EQ(out[k * 3 + size_t(j)], float(pose.m[3][j]));
            } else {
                pose_quaternion q = gltf_rotation(pose);
                expect_same_rotation({out[k * 4], out[k * 4 + 1], out[k * 4 + 2], out[k * 4 + 3]}, q, 1e-7);
            }
        }
    }
    // The rest pose of the spine composed with its key at frame 11: (10, 0, 0) turned by the
    // rest rotation, then moved to the rest position.
    pose_matrix rest = rest_matrix(m.bones[1]);
    pose_matrix at11 = spine.sample(11);
    // Row 0 of the rest matrix is where the bone's X axis points, so a key of 10 along X moves the
    // bone by ten times that row. The rotation key at the same frame turns the bone in place and
    // has no part in this.
    for (int j = 0; j != 3; ++j)
        EXPECT_NEAR(at11.m[3][j], 10 * rest.m[0][j] + rest.m[3][j], 1e-6);
}

TEST(scene, every_document_written_passes_the_validator)
{
    brakka::temp_dir dir;
    model odd = animated_model();
    // Values a scene cannot show, which it shows as something valid.
    odd.meshes[0].vertices[0].position[0] = std::numeric_limits<float>::quiet_NaN();
    odd.meshes[0].triangles[0].set_corner_normal(1, {std::numeric_limits<float>::infinity(), 0, 0});
    // glTF times have to be finite and strictly increasing, so a key at no known frame has no
    // place in a sampler.
    odd.bones[2].rotation_keys.push_back({std::numeric_limits<float>::quiet_NaN(), {1, 2, 3}});
    odd.bones[0].parent = "head";  // a cycle of bones
    odd.meshes.emplace_back();     // nameless and empty
    odd.materials.emplace_back();
    odd.meshes[0].vertices[2].bone = 7;  // no such bone
    // The percentages are out of range on both sides and add up to 285, which leaves a negative
    // rest for the last bone. glTF wants weights that are not negative and add up to one.
    odd.meshes[0].vertices[3].weights = {300, -20, 5};
    // The parent's name matches no bone, and the infinite angle has no sine or cosine to build a
    // quaternion from.
    odd.bones.push_back(bone_at("lost", "nobody", {0, 0, 0}, {0, std::numeric_limits<float>::infinity(), 0}));
    struct {
        const char* name;
        model m;
    } cases[] = {{"static", static_model()},
                 {"skinned", skinned_model()},
                 {"animated", animated_model()},
                 {"empty", model{}},
                 {"odd", odd},
                 {"foreign", read_document(make_foreign_document().write())}};
    for (const auto& c : cases) {
        // Both containers are checked, since they differ in how the buffer is carried while the
        // scene itself is the same.
        for (document_format format : {document_format::glb, document_format::gltf}) {
            std::string path = dir.file(std::string(c.name) + (format == document_format::glb ? ".glb" : ".gltf"));
            SCOPED_TRACE(path);
            write_file(path, write_document(c.m, format));
            brakka::validator_report report;
            VALIDATE(path, report);
            EXPECT_EQ(report.errors, 0) << report.text;
            // Warnings count as well as errors, so a document that is merely doubtful fails too.
            EXPECT_EQ(report.warnings, 0) << report.text;
        }
    }
}

// ---- documents of other tools ---------------------------------------------------------------

TEST(foreign, meshes_materials_bones_weights_and_keys_are_read)
{
    model m = read_document(make_foreign_document().write());
    ASSERT_EQ(m.materials.size(), 2u);
    EXPECT_EQ(m.materials[0].name, "skin");
    // The texture is the game's name of the image, in the importer's form of a texture path:
    // the URI's file name without its extension, or the name of an image kept inside.
    EXPECT_EQ(m.materials[0].diffuse_texture, "act skin.dds");
    EXPECT_EQ(m.materials[1].diffuse_texture, "");
    foreign_document embedded = make_foreign_document();
    // A glTF image has either a URI or a buffer view, so the URI goes before the view is set. The
    // name is then the only source for the texture, and it gets the importer's ".dds" whatever the
    // image's real type.
    embedded.gltf.images[0].uri.clear();
    embedded.gltf.images[0].name = "act\\act_skin";
    embedded.gltf.images[0].mimeType = "image/png";
    embedded.gltf.images[0].bufferView = 0;
    for (bool binary : {true, false})
        EXPECT_EQ(read_document(embedded.write(binary)).materials[0].diffuse_texture, "act\\act_skin.dds");

    ASSERT_EQ(m.bones.size(), 3u);
    EXPECT_EQ(m.bones[0].name, "hips");
    EXPECT_EQ(m.bones[0].parent, "");
    EXPECT_EQ(m.bones[1].parent, "hips");
    EXPECT_EQ(m.bones[2].parent, "spine");
    // The root bone stands where the armature puts it: turned 0.2 about Y, then 0.5 up.
    pose_matrix hips = rest_matrix(m.bones[0]);
    EXPECT_NEAR(hips.m[3][1], 1.5, 1e-6);
    // The armature is no joint and gets no bone, so its transform is folded into the root bone.
    // Its turn of 0.2 about Y is the outer factor, and the bone's own 0.5 about Z turns first.
    expect_same_rotation(gltf_rotation(hips), product(about(0, 1, 0, 0.2), about(0, 0, 1, 0.5)), 1e-7);
    EXPECT_NEAR(m.bones[2].position[2], 0.1, 1e-7);

    ASSERT_EQ(m.meshes.size(), 2u);
    const mesh& body = m.meshes[0];
    EXPECT_EQ(body.name, "body");
    EXPECT_EQ(body.material, 0);
    ASSERT_EQ(body.vertices.size(), 6u);
    ASSERT_EQ(body.triangles.size(), 4u);
    EXPECT_EQ(body.triangles[1].vertices, (std::array<uint16_t, 3>{0, 3, 2}));
    // A glTF vertex has one position and one normal, so vertex and normal lists run in parallel
    // and a corner uses the same index for both.
    EXPECT_EQ(body.triangles[1].normals, (std::array<uint16_t, 3>{0, 3, 2}));
    EXPECT_EQ(body.triangles[2].corner_normal(2), (vec3{0, 0.6f, 0.8f}));
    EXPECT_EQ(body.triangles[2].texcoords[2], (vec2{1, 0}));
    // The importer's rounding: the largest weight's bone is the vertex's, the others extra bones,
    // and the first three weights integer percentages (weight * 100 + 0.501, in float).
    struct {
        // Adding 0.501 before cutting off the fraction rounds to the nearest percent: a weight of
        // 0.6 gives 60.501 and so 60. A vertex that follows a single bone is written with no extra
        // bones and with all percentages zero, not with 100.
        int bone;
        std::array<int, 3> bones, weights;
    } expected[] = {
        {0, {-1, -1, -1}, {0, 0, 0}},  {0, {1, -1, -1}, {50, 50, 0}}, {1, {2, 0, -1}, {60, 30, 10}},
        {0, {1, 2, -1}, {34, 33, 33}}, {1, {2, -1, -1}, {75, 25, 0}}, {2, {-1, -1, -1}, {0, 0, 0}},
    };
    for (size_t i = 0; i != 6; ++i) {
        EXPECT_EQ(body.vertices[i].bone, expected[i].bone) << i;
        EXPECT_EQ(body.vertices[i].bones, expected[i].bones) << i;
        EXPECT_EQ(body.vertices[i].weights, expected[i].weights) << i;
    }
    // The prop is placed by its node: scaled by 2, turned 1 about X, moved 1 along X.
    const mesh& prop = m.meshes[1];
    EXPECT_EQ(prop.material, 1);
    // The prop has no skin, so its vertices hang on no bone and the node's transform is worked
    // into the positions themselves.
    EXPECT_EQ(prop.vertices[0].bone, -1);
    EXPECT_NEAR(prop.vertices[1].position[0], 2.0, 1e-6);
    // Scaling comes first, then the turn: the scaled point has y = 1 and z = 0.5, and a turn by 1
    // about X gives y * cos(1) - z * sin(1). The normal below only turns, as an even scale does
    // not change a direction.
    EXPECT_NEAR(prop.vertices[2].position[1], 1 * std::cos(1.0) - 0.5 * std::sin(1.0), 1e-6);
    EXPECT_NEAR(prop.normals[0][1], -std::sin(1.0), 1e-6);

    // The animation: 1 s at 30 frames per second is 31 frames, keyed relative to the rest pose.
    EXPECT_EQ(m.total_frames, 31);
    EXPECT_EQ(m.current_frame, 0);
    // The hips do not move and turn in two steps; the head's position never changes.
    EXPECT_EQ(m.bones[0].position_keys.size(), 1u);
    // A bone that moves gets one key per frame, while a channel that keeps one value over the
    // whole animation is cut down to a single key.
    EXPECT_EQ(m.bones[0].rotation_keys.size(), 31u);
    EXPECT_EQ(m.bones[2].position_keys.size(), 1u);
    for (const msPositionKey& k : m.bones[0].position_keys)
        for (float v : k.Position)
            EXPECT_NEAR(v, 0, 1e-6);
    // Frame 1 of the hips is their rest pose; frame 16 (0.5 s) the second step, 0.4 further.
    const msRotationKey& first = m.bones[0].rotation_keys[0];
    EXPECT_EQ(first.fTime, 1.0f);
    for (float v : first.Rotation)
        EXPECT_NEAR(v, 0, 1e-6);
    // Frames count from 1 and are keyed one by one, so frame 16 is entry 15 and stands at 15 / 30
    // = 0.5 s.
    const msRotationKey& step = m.bones[0].rotation_keys[15];
    EXPECT_EQ(step.fTime, 16.0f);
    expect_same_rotation(gltf_rotation(euler_xyz_matrix(step.Rotation[0], step.Rotation[1], step.Rotation[2])),
                         about(0, 0, 1, 0.4), 1e-6);
}

namespace {

// The world pose of every node of a parsed document at time t (its first animation applied,
// linear and step keys; rotations by the shorter arc).
std::vector<pose_matrix> world_poses(const tinygltf::Model& g, double t)
{
    // The animation is written into a copy of the nodes, so channels replace single properties and
    // whatever they do not touch keeps its rest value. Nodes are read as translation, rotation and
    // scale; a node's matrix is not looked at.
    std::vector<tinygltf::Node> nodes = g.nodes;
    if (!g.animations.empty()) {
        for (const tinygltf::AnimationChannel& c : g.animations[0].channels) {
            const tinygltf::AnimationSampler& s = g.animations[0].samplers[size_t(c.sampler)];
            std::vector<double> times = values(g, s.input);
            std::vector<double> out = values(g, s.output);
            size_t n = c.target_path == "rotation" ? 4 : 3;
            size_t k = 0;
            // k stops at the last key at or before t. Before the first key it stays 0, and past
            // the last key there is no next one, so b becomes a and the last value holds.
            while (k + 1 < times.size() && times[k + 1] <= t)
                ++k;
            double f = 0;
            // The test for t > times[k] keeps a time before the first key from giving a negative
            // fraction. Step keys leave f at 0 and so hold their value until the next key.
            if (k + 1 < times.size() && t > times[k] && s.interpolation == "LINEAR")
                f = (t - times[k]) / (times[k + 1] - times[k]);
            std::vector<double> a(out.begin() + long(k * n), out.begin() + long(k * n + n));
            std::vector<double> b = k + 1 < times.size() ? std::vector<double>(out.begin() + long(k * n + n),
                                                                               out.begin() + long(k * n + 2 * n))
                                                         : a;
            std::vector<double> v(n);
            if (n == 4) {
                pose_quaternion q = slerp({a[0], a[1], a[2], a[3]}, {b[0], b[1], b[2], b[3]}, f);
                // A negative dot product means the two quaternions lie on opposite sides though
                // they may be near as rotations. Turning towards -b is then the shorter way, so
                // the first result is replaced.
                if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0)
                    q = slerp({a[0], a[1], a[2], a[3]}, {-b[0], -b[1], -b[2], -b[3]}, f);
                v = {q.x, q.y, q.z, q.w};
                nodes[size_t(c.target_node)].rotation = v;
            } else {
                for (size_t j = 0; j != 3; ++j)
                    v[j] = a[j] + (b[j] - a[j]) * f;
                nodes[size_t(c.target_node)].translation = v;
            }
        }
    }
    // glTF nodes name their children but not their parent, so the links are turned round once. A
    // root keeps -1.
    std::vector<int> parent(nodes.size(), -1);
    for (size_t i = 0; i != nodes.size(); ++i)
        for (int c : nodes[i].children)
            parent[size_t(c)] = int(i);
    std::vector<pose_matrix> world(nodes.size());
    // This is a std::function because a lambda cannot name itself, and each pose needs its
    // parent's. The node tree must have no cycle, or the calls would not end.
    std::function<pose_matrix(size_t)> of = [&](size_t i) {
        const tinygltf::Node& n = nodes[i];
        pose_matrix local;
        if (n.rotation.size() == 4)
            local = matrix_from_gltf_rotation({n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]});
        // With row vectors, scaling a point before it turns means multiplying row r by scale r.
        // The loops stay within the 3 by 3 part, so the translation set next is not scaled.
        if (n.scale.size() == 3)
            for (int r = 0; r != 3; ++r)
                for (int c = 0; c != 3; ++c)
                    local.m[r][c] *= n.scale[size_t(r)];
        if (n.translation.size() == 3)
            for (int j = 0; j != 3; ++j)
                local.m[3][j] = n.translation[size_t(j)];
        return parent[i] < 0 ? local : multiply(local, of(size_t(parent[i])));
    };
    for (size_t i = 0; i != nodes.size(); ++i)
        world[i] = of(i);
    return world;
}

// The world positions of every triangle corner of a node's mesh, in order.
std::vector<double> corner_positions(const tinygltf::Model& g, size_t node, bool placed)
{
    // Without placing, the default pose leaves the positions as the mesh has them. That is right
    // for a skinned mesh, whose node transform glTF ignores, and for a mesh whose placing has
    // already been worked into its vertices.
    pose_matrix world = placed ? world_poses(g, 0)[node] : pose_matrix{};
    const tinygltf::Primitive& p = g.meshes[size_t(g.nodes[node].mesh)].primitives[0];
    std::vector<double> positions = values(g, p.attributes.at("POSITION"));
    std::vector<double> out;
    // Going through the indices gives the corners in triangle order, so two documents can be
    // compared even if they share or number their vertices differently.
    for (double i : values(g, p.indices)) {
        const double* v = &positions[size_t(i) * 3];
        for (int j = 0; j != 3; ++j)
            out.push_back(v[0] * world.m[0][j] + v[1] * world.m[1][j] + v[2] * world.m[2][j] + world.m[3][j]);
    }
    return out;
}

}  // namespace

TEST(foreign, a_round_trip_shows_the_same_scene)
{
    const foreign_document first = make_foreign_document();
    const std::string first_bytes = first.write();
    model m = read_document(first_bytes);
    std::string second_bytes = write_document(m, document_format::glb);
    // The second document carries the host model exactly.
    EXPECT_TRUE(same_bits(read_document(second_bytes), m));
    tinygltf::Model a = parse(first_bytes);
    tinygltf::Model b = parse(second_bytes);

    // Positions: the skinned body as it is, the prop where its node places it.
    ASSERT_EQ(b.scenes[0].nodes.size(), 3u);  // the skeleton and two meshes
    size_t body = size_t(b.scenes[0].nodes[1]), prop = size_t(b.scenes[0].nodes[2]);
    // Nodes 4 and 5 of the first document are the body and the prop. The body is skinned and is
    // compared as stored in both.
    std::vector<double> pa = corner_positions(a, 4, false), pb = corner_positions(b, body, false);
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i != pa.size(); ++i)
        EXPECT_NEAR(pa[i], pb[i], 1e-6) << i;
    // Only the first document still needs the prop's node transform; in the second it is already
    // part of the vertices. Placing both or neither would compare different spaces.
    pa = corner_positions(a, 5, true);
    pb = corner_positions(b, prop, false);
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i != pa.size(); ++i)
        EXPECT_NEAR(pa[i], pb[i], 1e-6) << i;

    // Joints and their poses at every frame: world matrices agree within f32 rounding.
    ASSERT_EQ(b.skins.size(), 1u);
    ASSERT_EQ(b.skins[0].joints.size(), 3u);
    // The loop runs two frames past the end, to check that both documents hold their last pose
    // there instead of going back to rest.
    for (int frame = 1; frame <= m.total_frames + 2; ++frame) {
        double t = (frame - 1) / 30.0;
        std::vector<pose_matrix> wa = world_poses(a, t), wb = world_poses(b, t);
        for (size_t j = 0; j != 3; ++j) {
            // Joints are matched by their place in the skin, because the node numbers differ: the
            // first document has an armature node that the second does without.
            const pose_matrix& x = wa[size_t(a.skins[0].joints[j])];
            const pose_matrix& y = wb[size_t(b.skins[0].joints[j])];
            for (int r = 0; r != 4; ++r)
                for (int c = 0; c != 3; ++c)
                    EXPECT_NEAR(x.m[r][c], y.m[r][c], 2e-6) << "frame " << frame << " joint " << j;
        }
    }
    EXPECT_EQ(b.nodes[size_t(b.skins[0].joints[1])].name, "spine");

    brakka::temp_dir dir;
    std::string path = dir.file("second.glb");
    write_file(path, second_bytes);
    brakka::validator_report report;
    // The validator comes last because the macro leaves the test when the tool is absent; the
    // comparisons above have been made by then.
    VALIDATE(path, report);
    EXPECT_EQ(report.errors, 0) << report.text;
    EXPECT_EQ(report.warnings, 0) << report.text;
}

namespace {

// An accepted document gives a text that none of the expected reasons contains, so the test fails
// and prints it. Exceptions of other types are not caught and fail the test as well.
std::string refusal_of(const std::string& bytes, const std::string& folder = "")
{
    try {
        read_document(bytes, folder);
    } catch (const document_error& e) {
        return e.what();
    }
    return "(accepted)";
}

// The new data goes into an accessor of its own and the attribute is pointed at it, so other users
// of the old accessor are not affected. T has to match the component type. The returned number
// lets a caller change the accessor further, for example mark it normalized.
template <typename T>
int replace_attribute(foreign_document& d, const char* name, const std::vector<T>& data, int component, int type,
                      size_t components)
{
    int a = d.add(data, component, type, components);
    d.gltf.meshes[0].primitives[0].attributes[name] = a;
    return a;
}

}  // namespace

TEST(foreign, hostile_documents_are_refused_with_a_reason)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case spoils one thing in an otherwise good document and names part of the reason
    // expected. Checking the reason matters, since a document refused for some other cause would
    // pass a test that looked only for an error. The first accessor that a case adds is number 16,
    // which the messages quote.
    struct {
        const char* what;
        std::function<void(foreign_document&)> damage;
        const char* message;
    } cases[] = {
        {"buffer view past its buffer", [](foreign_document& d) { d.gltf.bufferViews[0].byteLength += 1000; },
         "past the end of its buffer"},
        {"accessor past its view", [](foreign_document& d) { d.gltf.accessors[0].count += 1; },
         "past the end of its buffer view"},
        {"accessor offset past its view", [](foreign_document& d) { d.gltf.accessors[1].byteOffset = 4096; },
         "past the end of its buffer view"},
        {"stride below the element size", [](foreign_document& d) { d.gltf.bufferViews[0].byteStride = 8; }, "stride"},
        {"index past the vertices",
         [](foreign_document& d) {
             // Six vertices allow the indices 0 to 5, so 6 is the first one past the end, and it
             // is the third index, at place 2.
             d.gltf.meshes[0].primitives[0].indices =
                 d.add(std::vector<uint16_t>{0, 1, 6}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, 1);
         },
         "index 6 (at 2) is past its 6 vertices"},
        {"indices not whole triangles",
         [](foreign_document& d) {
             d.gltf.meshes[0].primitives[0].indices = d.add(
                 std::vector<uint16_t>{0, 1, 2, 3}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, 1);
         },
         "whole triangles"},
        {"indices as floats",
         [](foreign_document& d) {
             d.gltf.meshes[0].primitives[0].indices =
                 d.add(std::vector<float>{0, 1, 2}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 1);
         },
         "expected integers"},
        {"NaN weight",
         [&](foreign_document& d) {
             // Six vertices with four weights each make 24 values, so place 8 is the first weight
             // of vertex 2, the vertex the message names.
             std::vector<float> w(24, 0.0f);
             w[8] = nan;
             replace_attribute(d, "WEIGHTS_0", w, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 4);
         },
         "vertex 2 has the weight nan"},
        {"joint past the skin",
         [](foreign_document& d) {
             std::vector<uint8_t> j(24, 0);
             // Place 4 is the first joint of vertex 1. A skin of 3 joints has the numbers 0 to 2,
             // so 3 is the smallest that is out of range.
             j[4] = 3;
             replace_attribute(d, "JOINTS_0", j, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4, 4);
         },
         "names joint 3 of a skin of 3"},
        {"skin joint that is not a node", [](foreign_document& d) { d.gltf.skins[0].joints[1] = 40; },
         "node 40, which does not exist"},
        {"cyclic node tree",
         [](foreign_document& d) {
             // Node 0 gives up its children first, so that node 1 does not get a second parent.
             // Otherwise the document could be refused for two parents before the cycle is
             // noticed.
             d.gltf.nodes[0].children.clear();
             d.gltf.nodes[3].children = {1};
         },
         "cycle"},
        {"node its own child", [](foreign_document& d) { d.gltf.nodes[2].children.push_back(2); }, "cycle"},
        {"node with two parents", [](foreign_document& d) { d.gltf.nodes[5].children.push_back(2); }, "two parents"},
        {"child that is not a node", [](foreign_document& d) { d.gltf.nodes[0].children.push_back(99); },
         "child 99 is not a node"},
        {"scene node that is not a node", [](foreign_document& d) { d.gltf.scenes[0].nodes.push_back(-5); },
         "does not exist"},
        {"lines", [](foreign_document& d) { d.gltf.meshes[1].primitives[0].mode = TINYGLTF_MODE_LINE; },
         "a primitive of lines; only triangles are read"},
        {"triangle strips",
         [](foreign_document& d) { d.gltf.meshes[0].primitives[0].mode = TINYGLTF_MODE_TRIANGLE_STRIP; },
         "triangle strips"},
        {"material that does not exist", [](foreign_document& d) { d.gltf.meshes[0].primitives[0].material = 7; },
         "material 7 does not exist"},
        {"normals and positions of different counts",
         [](foreign_document& d) {
             // The count is the only thing wrong: one normal of a proper type against six
             // positions.
             replace_attribute(d, "NORMAL", std::vector<float>{0, 0, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT,
                               TINYGLTF_TYPE_VEC3, 3);
         },
         "1 normals for 6 positions"},
        {"infinite position",
         [&](foreign_document& d) {
             std::vector<float> p(18, 0.0f);
             p[4] = std::numeric_limits<float>::infinity();
             replace_attribute(d, "POSITION", p, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
         },
         "beyond the float range"},
        {"animation times that do not increase",
         [](foreign_document& d) {
             d.gltf.animations[0].samplers[0].input =
                 d.add(std::vector<float>{0, 1, 0.5f}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 1);
         },
         "times do not increase"},
        {"animation of NaN values",
         [&](foreign_document& d) {
             d.gltf.animations[0].samplers[0].output =
                 d.add(std::vector<float>(9, nan), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
         },
         "not finite"},
        {"animation too long",
         [](foreign_document& d) {
             // At 30 frames per second a key at 1e30 s asks for far more frames than an int can
             // count, so the length has to be judged before it becomes a frame number.
             d.gltf.animations[0].samplers[0].input =
                 d.add(std::vector<float>{0, 1, 1e30f}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 1);
         },
         "more frames than"},
        {"required extension", [](foreign_document& d) { d.gltf.extensionsRequired = {"KHR_draco_mesh_compression"}; },
         "needs the glTF extension KHR_draco_mesh_compression"},
        // glTF allows each use only some accessor types; a signed index or joint of -1 would
        // otherwise become a huge index or one before the joint table.
        {"signed 16-bit indices",
         [](foreign_document& d) {
             d.gltf.meshes[0].primitives[0].indices =
                 d.add(std::vector<int16_t>{0, 1, -1}, TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_TYPE_SCALAR, 1);
         },
         "primitive 0 indices (accessor 16): SHORT components are not allowed here, expected integers: "
         "UNSIGNED_BYTE, UNSIGNED_SHORT or UNSIGNED_INT"},
        {"signed 8-bit indices",
         [](foreign_document& d) {
             d.gltf.meshes[1].primitives[0].indices =
                 d.add(std::vector<int8_t>{0, 1, -1}, TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_TYPE_SCALAR, 1);
         },
         "indices (accessor 16): BYTE components are not allowed"},
        {"signed joints",
         [](foreign_document& d) {
             std::vector<int8_t> j(24, 0);
             j[4] = -1;
             replace_attribute(d, "JOINTS_0", j, TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_TYPE_VEC4, 4);
         },
         "JOINTS_0 (accessor 16): BYTE components are not allowed here, expected integers: UNSIGNED_BYTE or "
         "UNSIGNED_SHORT"},
        {"signed 16-bit joints",
         [](foreign_document& d) {
             std::vector<int16_t> j(24, 0);
             j[4] = -2;
             replace_attribute(d, "JOINTS_0", j, TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_TYPE_VEC4, 4);
         },
         "JOINTS_0 (accessor 16): SHORT components are not allowed"},
        {"normalized joints",
         [](foreign_document& d) {
             int a = replace_attribute(d, "JOINTS_0", std::vector<uint8_t>(24, 0),
                                       TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4, 4);
             d.gltf.accessors[size_t(a)].normalized = true;
         },
         "JOINTS_0 (accessor 16): normalized UNSIGNED_BYTE components are not allowed"},
        {"joints of three components",
         [](foreign_document& d) {
             // 18 values are three for each of the six vertices, so the count is right and only
             // the element type is left to object to.
             replace_attribute(d, "JOINTS_0", std::vector<uint8_t>(18, 0), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                               TINYGLTF_TYPE_VEC3, 3);
         },
         "JOINTS_0 (accessor 16): a VEC3 accessor, expected VEC4"},
        {"weights of signed shorts",
         [](foreign_document& d) {
             int a = replace_attribute(d, "WEIGHTS_0", std::vector<int16_t>(24, 0), TINYGLTF_COMPONENT_TYPE_SHORT,
                                       TINYGLTF_TYPE_VEC4, 4);
             // Marking the shorts normalized leaves their sign as the one objection, since
             // unsigned shorts would be accepted in this form.
             d.gltf.accessors[size_t(a)].normalized = true;
         },
         "WEIGHTS_0 (accessor 16): normalized SHORT components are not allowed here, expected FLOAT, normalized "
         "UNSIGNED_BYTE or normalized UNSIGNED_SHORT"},
        {"positions of shorts without mesh quantization",
         [](foreign_document& d) {
             replace_attribute(d, "POSITION", std::vector<int16_t>(18, 0), TINYGLTF_COMPONENT_TYPE_SHORT,
                               TINYGLTF_TYPE_VEC3, 3);
         },
         "POSITION (accessor 16): SHORT components are not allowed here, expected FLOAT"},
        {"texture coordinates of plain bytes",
         [](foreign_document& d) {
             replace_attribute(d, "TEXCOORD_0", std::vector<uint8_t>(12, 0), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                               TINYGLTF_TYPE_VEC2, 2);
         },
         "TEXCOORD_0 (accessor 16): UNSIGNED_BYTE components are not allowed"},
        {"animation times as integers",
         [](foreign_document& d) {
             d.gltf.animations[0].samplers[0].input =
                 d.add(std::vector<uint8_t>{0, 1, 2}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR, 1);
         },
         "times (accessor 16): UNSIGNED_BYTE components are not allowed here, expected FLOAT"},
        {"translations of four components",
         [](foreign_document& d) {
             // Three keys with four values each keep the count right for the sampler, so the
             // reason must be the element type, VEC4 where a translation needs VEC3.
             d.gltf.animations[0].samplers[0].output =
                 d.add(std::vector<float>(12, 0.0f), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 4);
         },
         "values (accessor 16): a VEC4 accessor, expected VEC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh document, as the damage of one would otherwise carry over
        // to the next.
        foreign_document d = make_foreign_document();
        c.damage(d);
        for (bool binary : {true, false}) {
            std::string message = refusal_of(d.write(binary));
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

TEST(foreign, a_node_named_twice_by_the_scene_gives_its_meshes_once)
{
    foreign_document d = make_foreign_document();
    // Nodes 4 and 5 hold the meshes and are each named twice, in mixed order. Nodes 0 and 1 are
    // both in the list too, though 0 is an ancestor of bones. Two meshes must come out, not four.
    d.gltf.scenes[0].nodes = {0, 4, 5, 5, 4, 0, 1};
    EXPECT_EQ(read_document(d.write()).meshes.size(), 2u);
}

TEST(foreign, every_truncation_and_garbage_is_refused_cleanly)
{
    const std::string bin = make_foreign_document().write(true);
    for (size_t n = 0; n < bin.size(); ++n) {
        // The bytes are copied into a block of just their length, so a memory checker notices a
        // read even one byte past the end; inside the full string such a read would land on valid
        // bytes. An empty prefix still gets one byte, for a valid pointer.
        std::unique_ptr<char[]> copy(new char[n ? n : 1]);
        std::memcpy(copy.get(), bin.data(), n);
        EXPECT_THROW(read_document(std::string_view(copy.get(), n)), document_error) << n;
    }
    const std::string text = make_foreign_document().write(false);
    // Text cut just after the last brace would still be a whole document and be accepted, so the
    // cuts stop where that brace is missing.
    size_t end = text.rfind('}');
    ASSERT_NE(end, std::string::npos);
    for (size_t n = 0; n <= end; n += 3) {
        std::unique_ptr<char[]> copy(new char[n ? n : 1]);
        std::memcpy(copy.get(), text.data(), n);
        EXPECT_THROW(read_document(std::string_view(copy.get(), n)), document_error) << n;
    }
    // Any byte garbled: refused, or read into a model that a document keeps exactly.
    std::mt19937 random(2024);
    for (const std::string* original : {&bin, &text}) {
        for (int round = 0; round < 400; ++round) {
            std::string bytes = *original;
            for (int k = 0; k < 3; ++k)
                bytes[random() % bytes.size()] = char(random());
            // Either outcome is fine, as the damage may fall on bytes that do not matter. An
            // exception of another type is not caught here and fails the test. A model that was
            // accepted must come back bit for bit after being written and read again.
            try {
                model m = read_document(bytes);
                EXPECT_TRUE(same_bits(read_document(write_document(m, document_format::glb)), m)) << round;
            } catch (const document_error&) {
            }
        }
    }
}

TEST(foreign, buffer_files_are_read_only_from_the_documents_folder)
{
    brakka::temp_dir dir;
    brakka::temp_dir elsewhere;
    foreign_document d = make_foreign_document();
    const std::vector<unsigned char> data = d.gltf.buffers[0].data;
    // The same document with its buffer inside serves as the standard: a model read through a
    // buffer file has to equal it bit for bit.
    const model embedded = read_document(d.write(false));
    auto with_uri = [&](const std::string& uri) {
        // tinygltf writes every buffer of a stream as data: URI; name the file instead.
        nlohmann::json doc = nlohmann::json::parse(make_foreign_document().write(false));
        // Only the URI changes; the buffer's stated length stays, so the file has to hold the same
        // bytes for the document to be read.
        doc["buffers"][0]["uri"] = uri;
        return doc.dump();
    };
    ASSERT_TRUE(dir.write("data/scene.bin", data.data(), data.size()));
    // The file outside holds the very same bytes, so following a forbidden path would give a
    // readable model. A refusal then comes from the rule on paths and not from bad data.
    ASSERT_TRUE(elsewhere.write("scene.bin", data.data(), data.size()));
    ASSERT_TRUE(dir.write("ok.gltf", with_uri("data/scene.bin")));
    EXPECT_TRUE(same_bits(load_document(dir.file("ok.gltf")), embedded));
    // Percent-encoded names are decoded first.
    ASSERT_TRUE(dir.write("encoded.gltf", with_uri("data/%73cene.bin")));
    EXPECT_TRUE(same_bits(load_document(dir.file("encoded.gltf")), embedded));

    // The link's own name lies inside the folder and has nothing suspicious in it. Only resolving
    // it shows where it leads, so a check on the spelling of the path is not enough.
    std::filesystem::create_symlink(elsewhere.file("scene.bin"), dir.file("data/link.bin"));
    struct {
        std::string uri;
        const char* message;
    } cases[] = {
        {"../scene.bin", "leaves the document's folder"},
        {"data/../../scene.bin", "leaves the document's folder"},
        {"%2e%2e/scene.bin", "leaves the document's folder"},
        {elsewhere.file("scene.bin"), "an absolute path"},
        {"http://example.com/scene.bin", "scheme"},
        {"file:scene.bin", "scheme"},
        {"C:/scene.bin", "drive"},
        {"data/link.bin", "leads outside the document's folder"},
        {"data/missing.bin", "no such file"},
    };
    // Some of the names pass a simpler check: "data/../../scene.bin" starts inside the folder and
    // then climbs out, and "%2e%2e" becomes ".." only after decoding, so the check has to follow
    // the decoding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        ASSERT_TRUE(dir.write("refused.gltf", with_uri(c.uri)));
        try {
            load_document(dir.file("refused.gltf"));
            ADD_FAILURE() << "read";
        } catch (const document_error& e) {
            // The reason is compared as well, so that a path refused as missing does not pass for
            // one refused because it leaves the folder.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A document in memory has no folder to read from.
    EXPECT_NE(refusal_of(with_uri("data/scene.bin")).find("names no files"), std::string::npos);
}

TEST(foreign, matrix_nodes_and_cubic_splines_are_read)
{
    // The prop placed by a matrix instead of translation, rotation and scale: the same mesh.
    foreign_document trs = make_foreign_document();
    foreign_document matrix = make_foreign_document();
    tinygltf::Node& prop = matrix.gltf.nodes[5];
    // The matrix is made from the node's rotation before that is cleared further down; in the
    // other order there would be nothing left to read.
    pose_matrix r = matrix_from_gltf_rotation({prop.rotation[0], prop.rotation[1], prop.rotation[2], prop.rotation[3]});
    prop.matrix.clear();
    // Rows 0 to 2 are the turned axes scaled by 2, with a zero at the end, and row 3 is the move
    // (1, 0, 0) with a final 1. Row by row is the order glTF wants, as its matrices are the
    // transposed form stored by columns.
    for (int i = 0; i != 4; ++i)
        for (int j = 0; j != 4; ++j)
            prop.matrix.push_back(i < 3 ? (j < 3 ? r.m[i][j] * 2 : 0.0) : (j == 0 ? 1.0 : j == 3 ? 1.0 : 0.0));
    // A glTF node is placed either by a matrix or by the three separate properties, so these are
    // removed.
    prop.translation.clear();
    prop.rotation.clear();
    prop.scale.clear();
    const mesh a = read_document(trs.write()).meshes[1];
    const mesh b = read_document(matrix.write()).meshes[1];
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (size_t i = 0; i != a.vertices.size(); ++i)
        for (size_t k = 0; k != 3; ++k)
            EXPECT_NEAR(a.vertices[i].position[k], b.vertices[i].position[k], 1e-6);

    // A cubic spline with flat tangents from 0 to 1 over 1 s is a smoothstep: half way at 0.5 s.
    foreign_document cubic = make_foreign_document();
    tinygltf::AnimationSampler& s = cubic.gltf.animations[0].samplers[0];
    s.interpolation = "CUBICSPLINE";
    // Two keys need three vectors each, so the output has 2 * 3 * 3 = 18 numbers. The values go
    // from (0, 0.5, 0) to (1, 0.5, 0), and with zero tangents the curve at half time is 3 * 0.25 -
    // 2 * 0.125 = 0.5.
    s.input = cubic.add(std::vector<float>{0, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 1, true);
    // in-tangent, value, out-tangent per key; the spine moves along X from its rest place.
    s.output = cubic.add(std::vector<float>{0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 1, 0.5f, 0, 0, 0, 0},
                         TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
    model m = read_document(cubic.write());
    const bone& spine = m.bones[1];
    // The curve is sampled at each of the 31 frames, since the host has no key that carries
    // tangents.
    ASSERT_EQ(spine.position_keys.size(), 31u);
    // Frame 16 is 0.5 s; with the spine's rest pose the key is the move turned into its frame.
    pose_matrix at = bone_key_sampler(spine).sample(16);
    pose_matrix rest0 = bone_key_sampler(spine).sample(1);
    // The distance is measured, not the single coordinates, so the result does not depend on how
    // the rest pose turns the move. It is 0.5 at half time and 1 at the end.
    double moved = std::hypot(at.m[3][0] - rest0.m[3][0], at.m[3][1] - rest0.m[3][1], at.m[3][2] - rest0.m[3][2]);
    EXPECT_NEAR(moved, 0.5, 1e-6);
    pose_matrix end = bone_key_sampler(spine).sample(31);
    EXPECT_NEAR(std::hypot(end.m[3][0] - rest0.m[3][0], end.m[3][1] - rest0.m[3][1], end.m[3][2] - rest0.m[3][2]), 1.0,
                1e-6);
}

TEST(foreign, an_animation_cannot_ask_for_endless_keys)
{
    // Seventeen joints sharing one sampler of nearly 35,000 s: more keys than a host model holds.
    foreign_document d = make_foreign_document();
    tinygltf::Model& g = d.gltf;
    tinygltf::Animation& a = g.animations[0];
    // Three keys are enough to ask for 34952 * 30 + 1 = 1048561 frames. For 17 bones that makes
    // 17825537 keys of one kind, so the product of bones and frames has to be limited, not just
    // the frames.
    a.samplers[0].input =
        d.add(std::vector<float>{0, 1, 34952}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 1, true);
    // Only the first channel is kept, as the model for the copies below, which all use its
    // sampler.
    a.channels.resize(1);
    for (int j = 0; j != 14; ++j) {
        tinygltf::Node joint;
        joint.name = "extra" + std::to_string(j);
        g.nodes.push_back(joint);
        int node = int(g.nodes.size() - 1);
        // Each new joint has to hang in the node tree as well as stand in the skin, so it becomes
        // a child of node 3. With the document's own three joints the 14 new ones make 17.
        g.nodes[3].children.push_back(node);
        g.skins[0].joints.push_back(node);
    }
    for (int joint : g.skins[0].joints) {
        // The channel is copied before it is added, since adding to the list may move its
        // elements. The first channel stays, which makes 18 channels, but the message counts the
        // 17 bones.
        tinygltf::AnimationChannel c = a.channels[0];
        c.target_node = joint;
        a.channels.push_back(c);
    }
    std::string message = refusal_of(d.write());
    EXPECT_NE(message.find("17 bones over 1048561 frames are more keys than a host model holds"), std::string::npos)
        << message;
}

TEST(foreign, quantized_attributes_are_read_where_mesh_quantization_allows_them)
{
    foreign_document d = make_foreign_document();
    d.gltf.extensionsUsed = {"KHR_mesh_quantization"};
    d.gltf.extensionsRequired = {"KHR_mesh_quantization"};
    // Shorts that are not normalized are taken as whole numbers, so the second vertex is (2, 0, 0)
    // and the third (0, 2, -1).
    std::vector<int16_t> positions = {0, 0, 0, 2, 0, 0, 0, 2, -1};
    int p = d.add(positions, TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_TYPE_VEC3, 3, true);
    d.gltf.meshes[1].primitives[0].attributes["POSITION"] = p;
    int n = d.add(std::vector<int8_t>{0, 0, 127, 0, 0, 127, 0, -127, 0}, TINYGLTF_COMPONENT_TYPE_BYTE,
                  TINYGLTF_TYPE_VEC3, 3);
    // Normalized bytes are divided by 127, so the normal (0, -127, 0) is read as (0, -1, 0)
    // exactly.
    d.gltf.accessors[size_t(n)].normalized = true;
    d.gltf.meshes[1].primitives[0].attributes["NORMAL"] = n;
    // The prop's node turns it; without it the values are read as they are.
    d.gltf.nodes[5].translation.clear();
    d.gltf.nodes[5].rotation.clear();
    d.gltf.nodes[5].scale.clear();
    model m = read_document(d.write());
    ASSERT_EQ(m.meshes.size(), 2u);
    EXPECT_EQ(m.meshes[1].vertices[1].position, (vec3{2, 0, 0}));
    EXPECT_EQ(m.meshes[1].vertices[2].position, (vec3{0, 2, -1}));
    EXPECT_EQ(m.meshes[1].normals[2], (vec3{0, -1, 0}));
    // Without the extension the same document is refused.
    d.gltf.extensionsUsed.clear();
    // Both lists are cleared, so that nothing in the document mentions the extension. The
    // positions were added first and are accessor 16, the normals 17, and the refusal names the
    // positions.
    d.gltf.extensionsRequired.clear();
    EXPECT_NE(refusal_of(d.write()).find("POSITION (accessor 16): SHORT components are not allowed"),
              std::string::npos);
}
