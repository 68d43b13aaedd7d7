#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "object_fixtures.h"
#include "stderr_capture.h"
#include "xr_mesh_builder.h"
#include "xr_object.h"
#include "xr_parallel.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {
namespace {

using b_face = xr_mesh_builder::b_face;

// Surfaces named after the key's texture index, two-sided as the key's flags say; remembers
// the keys it was asked for, in order.
class key_factory : public xr_surface_factory {
public:
    std::unique_ptr<xr_surface> create_surface(xr_surface_key key) const override
    {
        asked.push_back(key);
        auto s = std::make_unique<xr_surface>();
        s->texture() = "t" + std::to_string(key & 0xffff);
        if ((key >> 48) & xr_mesh_builder::key_flag_two_sided)
            s->set_two_sided(true);
        return s;
    }
    mutable std::vector<xr_surface_key> asked;
};

// One input buffer of the game-model kind: positions, normals and texture coordinates.
struct input {
    std::vector<xr_vector3> points;
    std::vector<xr_vector3> normals;
    std::vector<xr_vector2> uvs;
    std::vector<xr_mesh_influence> influences;
    std::vector<u16> indices;

    u16 add(xr_vector3 p, xr_vector3 n, xr_vector2 uv)
    {
        points.push_back(p);
        normals.push_back(n);
        uvs.push_back(uv);
        return u16(points.size() - 1);
    }
    void tri(u16 a, u16 b, u16 c) { indices.insert(indices.end(), {a, b, c}); }
};

constexpr u32 sig_geometry = mesh_vb_points | mesh_vb_normals | mesh_vb_texcoords;

b_face face_template(u16 texture = 0)
{
    b_face f;
    f.surface = b_face::make_key(texture, 0xffff, 0xffff, xr_mesh_builder::key_flag_default);
    return f;
}

struct built {
    key_factory factory;
    xr_object object{&factory};
    xr_mesh* mesh = nullptr;
};

// prepare, push, the three finishing steps and commit, as the game models run them.
std::unique_ptr<built> build(const std::vector<std::pair<input, b_face>>& inputs, f32 tolerance = 1e-6f,
                             u32 signature = sig_geometry)
{
    auto result = std::make_unique<built>();
    auto builder = std::make_unique<xr_mesh_builder>();
    u32 vertices = 0, indices = 0;
    for (const auto& [in, t] : inputs) {
        vertices += u32(in.points.size());
        indices += u32(in.indices.size());
    }
    builder->prepare(signature, vertices, indices);
    for (const auto& [in, t] : inputs)
        builder->push(in.points.data(), in.normals.empty() ? nullptr : in.normals.data(), in.uvs.data(),
                      in.influences.empty() ? nullptr : in.influences.data(), u32(in.points.size()), in.indices.data(),
                      in.indices.size(), t);
    builder->remove_duplicate_vertices();
    builder->remove_duplicate_faces();
    builder->merge_two_sided_faces(tolerance);
    result->mesh = &xr_mesh_builder::commit(std::move(builder), result->object);
    return result;
}

std::unique_ptr<built> build_one(const input& in, f32 tolerance = 1e-6f)
{
    return build({{in, face_template()}}, tolerance);
}

// A back-to-back pair: one triangle and its reverse with the opposite normal, the same uvs.
input back_to_back(f32 normal_error)
{
    input in;
    const xr_vector3 p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const xr_vector2 uv[3] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i != 3; ++i)
        in.add(p[i], {0, 0, 1}, uv[i]);
    for (int i = 0; i != 3; ++i)
        in.add(p[i], {normal_error, 0, -1}, uv[i]);
    in.tri(0, 1, 2);
    in.tri(3, 5, 4);
    return in;
}

TEST(xr_mesh_builder, back_to_back_pair_becomes_one_two_sided_face)
{
    auto b = build_one(back_to_back(0));
    ASSERT_EQ(b->mesh->faces().size(), 1u);
    // The first face's layer survives.
    EXPECT_EQ(b->mesh->faces()[0].v[0], 0u);
    EXPECT_EQ(b->mesh->points().size(), 3u);
    ASSERT_EQ(b->object.surfaces().size(), 1u);
    EXPECT_TRUE(b->object.surfaces()[0]->two_sided());
    ASSERT_EQ(b->factory.asked.size(), 1u);
    EXPECT_EQ(b->factory.asked[0] >> 48, u64(xr_mesh_builder::key_flag_default | xr_mesh_builder::key_flag_two_sided));
}

TEST(xr_mesh_builder, two_sided_tolerance)
{
    struct row {
        f32 error;
        f32 tolerance;
        size_t faces;
        bool two_sided;
    };
    const row rows[] = {
        {0.0005f, 1e-3f, 1, true},
        {0.0005f, 1e-6f, 2, false},
        {0.002f, 1e-3f, 2, false},
        {0.f, 1e-6f, 1, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "error " << r.error << " tolerance " << r.tolerance);
        auto b = build_one(back_to_back(r.error), r.tolerance);
        EXPECT_EQ(b->mesh->faces().size(), r.faces);
        ASSERT_EQ(b->object.surfaces().size(), 1u);
        EXPECT_EQ(b->object.surfaces()[0]->two_sided(), r.two_sided);
    }
}

TEST(xr_mesh_builder, reversed_pair_with_other_uvs_or_surface_stays_two_faces)
{
    input uvs = back_to_back(0);
    uvs.uvs[4] = {0.5f, 0.5f};
    EXPECT_EQ(build_one(uvs)->mesh->faces().size(), 2u);

    input a, c;
    a.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    a.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    a.add({0, 1, 0}, {0, 0, 1}, {0, 1});
    a.tri(0, 1, 2);
    c.add({0, 0, 0}, {0, 0, -1}, {0, 0});
    c.add({1, 0, 0}, {0, 0, -1}, {1, 0});
    c.add({0, 1, 0}, {0, 0, -1}, {0, 1});
    c.tri(0, 2, 1);
    auto b = build({{a, face_template(0)}, {c, face_template(1)}});
    EXPECT_EQ(b->mesh->faces().size(), 2u);
    EXPECT_EQ(b->object.surfaces().size(), 2u);
}

// A pair lying on a strip of single faces: the layer that agrees with the neighbours wins,
// whichever face of the pair comes first.
TEST(xr_mesh_builder, two_sided_vote_follows_the_neighbours)
{
    for (bool reversed_first : {false, true}) {
        SCOPED_TRACE(reversed_first);
        input in;
        const xr_vector3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        const xr_vector2 uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i != 4; ++i)
            in.add(p[i], {0, 0, 1}, uv[i]);
        for (int i = 0; i != 3; ++i)
            in.add(p[i], {0, 0, -1}, uv[i]);
        // Front (0, 1, 2), back (4, 6, 5); the neighbour (1, 3, 2) runs along 1-2 as the front
        // does not, i.e. consistently with the front.
        if (reversed_first) {
            in.tri(4, 6, 5);
            in.tri(0, 1, 2);
        } else {
            in.tri(0, 1, 2);
            in.tri(4, 6, 5);
        }
        in.tri(1, 3, 2);
        auto b = build_one(in);
        ASSERT_EQ(b->mesh->faces().size(), 2u);
        const xr_mesh& m = *b->mesh;
        // The survivor of the pair winds as the front: corner order 0, 1, 2 up to rotation.
        bool front = false;
        for (const xr_face& f : m.faces()) {
            const xr_vector3& a = m.points()[f.v[0]];
            const xr_vector3& c = m.points()[f.v[1]];
            const xr_vector3& d = m.points()[f.v[2]];
            const xr_vector3 n = (c - a).cross(d - a);
            EXPECT_GT(n.z, 0.f);
            front = true;
        }
        EXPECT_TRUE(front);
        size_t two_sided = 0;
        for (const auto& s : b->object.surfaces())
            two_sided += s->two_sided();
        EXPECT_EQ(two_sided, 1u);
    }
}

TEST(xr_mesh_builder, identical_triangles_leave_one)
{
    struct row {
        const char* name;
        std::vector<u16> indices;
        size_t faces;
    };
    const row rows[] = {
        {"same order", {0, 1, 2, 0, 1, 2}, 1},
        {"rotated", {0, 1, 2, 1, 2, 0}, 1},
        {"three copies", {0, 1, 2, 2, 0, 1, 0, 1, 2}, 1},
        {"other vertices, same values", {0, 1, 2, 3, 4, 5}, 1},
        {"reversed is not identical", {0, 1, 2, 0, 2, 1}, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        input in;
        for (int copy = 0; copy != 2; ++copy) {
            in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
            in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
            in.add({0, 1, 0}, {0, 0, 1}, {0, 1});
        }
        in.indices = r.indices;
        auto b = build_one(in);
        EXPECT_EQ(b->mesh->faces().size(), r.faces);
    }
}

TEST(xr_mesh_builder, duplicates_share_surface_and_tag_and_marked_faces_go)
{
    // Three copies of one triangle; the middle one on another surface, with another tag, or
    // marked by the caller before the removal (which removes it even when no copy goes), the
    // last one perhaps on a third surface.
    struct row {
        const char* name;
        u16 texture;
        u16 tag;
        bool marked;
        u16 last_texture;
        size_t faces;
    };
    const row rows[] = {
        {"all alike", 0, 0, false, 0, 1},
        {"middle on another surface", 1, 0, false, 0, 2},
        {"middle with another tag", 0, 5, false, 0, 2},
        {"three surfaces", 1, 0, false, 2, 3},
        {"middle marked", 1, 0, true, 0, 1},
        {"middle marked, no copies", 1, 0, true, 2, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        input in;
        in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
        in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
        in.add({0, 1, 0}, {0, 0, 1}, {0, 1});
        in.indices = {0, 1, 2, 0, 1, 2, 0, 1, 2};
        key_factory factory;
        xr_object object{&factory};
        auto builder = std::make_unique<xr_mesh_builder>();
        builder->prepare(sig_geometry, 3, 9);
        builder->push(in.points.data(), in.normals.data(), in.uvs.data(), nullptr, 3, in.indices.data(),
                      in.indices.size(), face_template());
        builder->remove_duplicate_vertices();
        b_face& middle = builder->b_faces()[1];
        middle.surface = face_template(r.texture).surface;
        middle.tag = r.tag;
        if (r.marked)
            middle.mark();
        builder->b_faces()[2].surface = face_template(r.last_texture).surface;
        builder->remove_duplicate_faces();
        builder->merge_two_sided_faces(1e-6f);
        const xr_mesh& mesh = xr_mesh_builder::commit(std::move(builder), object);
        EXPECT_EQ(mesh.faces().size(), r.faces);
    }
}

TEST(xr_mesh_builder, degenerate_triangles_are_skipped)
{
    input in;
    in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    in.add({0, 1, 0}, {0, 0, 1}, {0, 1});
    in.add({1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f});  // the position of vertex 1 again
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const u16 n1 = in.add({nan, 0, 0}, {0, 0, 1}, {0, 0});
    const u16 n2 = in.add({nan, 0, 0}, {0, 0, 1}, {1, 1});
    const u16 z = in.add({-0.f, 0, 0}, {0, 0, 1}, {0, 0.5f});
    in.tri(0, 1, 3);  // two corners at one position, through different vertices
    in.tri(2, 2, 0);
    in.tri(n1, n2, 2);  // the same NaN twice would weld to one point: a face on two corners
    in.tri(0, z, 2);    // 0 and -0
    in.tri(0, 1, 2);
    auto b = build_one(in);
    EXPECT_EQ(b->mesh->faces().size(), 1u);

    // An input whose every triangle is degenerate adds no vertices, hence no points.
    input flat;
    flat.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    flat.add({0, 0, 0}, {0, 0, 1}, {1, 0});
    flat.add({1, 0, 0}, {0, 0, 1}, {0, 1});
    flat.tri(0, 1, 2);
    auto empty = build_one(flat);
    EXPECT_TRUE(empty->mesh->faces().empty());
    EXPECT_TRUE(empty->mesh->points().empty());
}

TEST(xr_mesh_builder, welding_merges_exact_equals_only)
{
    input in;
    in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    in.add({0, 1, 0}, {0, 0, 1}, {0, 1});
    in.add({1, 0, 0}, {0, 0, 1}, {1, 0});  // vertex 1 exactly
    in.add({std::nextafter(1.f, 2.f), 1, 0}, {0, 0, 1}, {1, 1});
    in.add({0, 1, 0}, {0, 0, 1}, {0, 1});           // vertex 2 exactly
    in.add({-0.f, 0, 0}, {0, 0, 1}, {0, 0});        // -0 equals 0
    in.add({1.0000001f, 0, 0}, {0, 0, 1}, {1, 0});  // one step above 1: another point
    in.tri(0, 1, 2);
    in.tri(3, 4, 5);
    in.tri(6, 7, 5);
    auto b = build_one(in);
    ASSERT_EQ(b->mesh->faces().size(), 3u);
    EXPECT_EQ(b->mesh->points().size(), 5u);
    const xr_face& first = b->mesh->faces()[0];
    const xr_face& third = b->mesh->faces()[2];
    EXPECT_EQ(first.v[0], third.v[0]);  // 0 and -0
    EXPECT_NE(first.v[1], third.v[1]);
}

// Of equal normals or texture coordinates the one first in the points' sorted order is kept,
// which shows only where 0 and -0 meet: vertex 1 sorts first by position, and its -0 is kept
// over vertex 0's 0, whichever array has it.
TEST(xr_mesh_builder, welding_keeps_the_sign_of_zero_in_point_order)
{
    struct welded {
        std::vector<xr_vector3> normals;
        std::vector<xr_vector2> texcoords;
    };
    auto weld = [](const input& in) {
        xr_mesh_builder builder;
        builder.prepare(sig_geometry, u32(in.points.size()), u32(in.indices.size()));
        builder.push(in.points.data(), in.normals.data(), in.uvs.data(), nullptr, u32(in.points.size()),
                     in.indices.data(), in.indices.size(), face_template());
        builder.remove_duplicate_vertices();
        return welded{builder.b_normals(), builder.b_texcoords()};
    };
    for (const bool in_normals : {false, true}) {
        SCOPED_TRACE(in_normals ? "-0 in a normal" : "-0 in a texture coordinate");
        input in;
        in.add({1, 0, 0}, {0, 0, 1}, {0, 0.5f});
        in.add({0, 0, 0}, {in_normals ? -0.f : 0.f, 0, 1}, {in_normals ? 0.f : -0.f, 0.5f});
        in.add({0, 1, 0}, {0, 0, 1}, {1, 1});
        in.tri(0, 1, 2);
        const welded w = weld(in);
        ASSERT_EQ(w.normals.size(), 1u);
        ASSERT_EQ(w.texcoords.size(), 2u);
        EXPECT_EQ(std::signbit(w.normals[0].x), in_normals);
        EXPECT_EQ(std::signbit(w.texcoords[0].x), !in_normals);
    }
}

TEST(xr_mesh_builder, influences_split_points)
{
    input in;
    auto inf = [](u32 bone, f32 w) {
        xr_mesh_influence i;
        i.add(bone, w);
        return i;
    };
    in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    in.add({0, 1, 0}, {0, 0, 1}, {0, 1});
    in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    in.add({0, 0, 1}, {0, 0, 1}, {0, 1});
    in.influences = {inf(0, 1), inf(0, 1), inf(0, 1), inf(1, 1), inf(0, 1), inf(0, 1)};
    in.tri(0, 1, 2);
    in.tri(3, 4, 5);
    auto b = build({{in, face_template()}}, 1e-6f, sig_geometry | mesh_vb_influences);
    // Point (0, 0, 0) under bone 0 and under bone 1 stays two points; (1, 0, 0) welds.
    EXPECT_EQ(b->mesh->points().size(), 5u);
}

// Many vertices at one position with their influences in order, out of order, all alike and
// in a run longer than a short sort takes: equal influences weld, the points follow the
// influences' order.
TEST(xr_mesh_builder, points_at_one_position_weld_by_influence_in_any_input_order)
{
    const std::vector<std::vector<u32>> cases = {{0, 0, 1, 1},
                                                 {2, 0, 1, 0, 2},
                                                 {1, 1, 1},
                                                 {2, 1, 0},
                                                 {0, 2, 1, 1, 0, 2, 2, 0, 1, 1, 0, 2, 1, 0, 2, 0, 1, 2, 2, 0},
                                                 std::vector<u32>(20, 3)};
    for (const std::vector<u32>& bones : cases) {
        input in;
        for (size_t c = 0; c != bones.size(); ++c) {
            const f32 d = f32(c + 1);
            const u16 o = in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
            in.tri(o, in.add({d, 0, 0}, {0, 0, 1}, {1, 0}), in.add({0, d, 0}, {0, 0, 1}, {0, 1}));
            for (f32 w : {1.f, 1.f, 1.f}) {
                xr_mesh_influence i;
                i.add(in.influences.empty() || in.influences.size() % 3 == 0 ? bones[c] : 0, w);
                in.influences.push_back(i);
            }
        }
        auto b = build({{in, face_template()}}, 1e-6f, sig_geometry | mesh_vb_influences);
        const std::set<u32> distinct(bones.begin(), bones.end());
        SCOPED_TRACE(::testing::PrintToString(bones));
        ASSERT_EQ(b->mesh->points().size(), distinct.size() + 2 * bones.size());
        ASSERT_EQ(b->mesh->faces().size(), bones.size());
        // The origin sorts first: its points are numbered in bone order.
        for (size_t c = 0; c != bones.size(); ++c)
            EXPECT_EQ(b->mesh->faces()[c].v[0], u32(std::distance(distinct.begin(), distinct.find(bones[c]))));
    }
}

// The cube of eight corners as 24 vertices, one normal per side.
TEST(xr_mesh_builder, cube_welds_to_eight_points)
{
    input in;
    struct side {
        xr_vector3 n;
        int axis;
        f32 value;
    };
    const side sides[6] = {{{1, 0, 0}, 0, 1},  {{-1, 0, 0}, 0, 0}, {{0, 1, 0}, 1, 1},
                           {{0, -1, 0}, 1, 0}, {{0, 0, 1}, 2, 1},  {{0, 0, -1}, 2, 0}};
    for (const side& s : sides) {
        u16 v[4];
        const xr_vector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i != 4; ++i) {
            f32 c[3];
            c[s.axis] = s.value;
            c[(s.axis + 1) % 3] = (i == 1 || i == 2) ? 1.f : 0.f;
            c[(s.axis + 2) % 3] = (i >= 2) ? 1.f : 0.f;
            v[i] = in.add({c[0], c[1], c[2]}, s.n, uv[i]);
        }
        in.tri(v[0], v[1], v[2]);
        in.tri(v[0], v[2], v[3]);
    }
    auto b = build_one(in);
    const xr_mesh& m = *b->mesh;
    EXPECT_EQ(m.points().size(), 8u);
    EXPECT_EQ(m.faces().size(), 12u);
    ASSERT_EQ(m.surfmaps().size(), 1u);
    EXPECT_EQ(m.surfmaps()[0]->faces.size(), 12u);
    // Four distinct (u, v) pairs; every point keeps its first in the continuous map and the
    // others go to the per-face map.
    ASSERT_GE(m.vmaps().size(), 1u);
    EXPECT_EQ(m.vmaps()[0]->size(), 8u);
    // Flat sides: each side's two triangles share an edge with equal normals.
    std::set<u32> groups(m.sgroups().begin(), m.sgroups().end());
    EXPECT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups.count(~u32(0)), 0u);
}

TEST(xr_mesh_builder, shared_point_with_two_texture_coordinates)
{
    input in;
    in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    in.add({0, 1, 0}, {0, 0, 1}, {0, 1});
    in.add({0, 0, 0}, {0, 0, 1}, {0.5f, 0.5f});
    in.add({0, -1, 0}, {0, 0, 1}, {1, 1});
    in.tri(0, 1, 2);
    in.tri(3, 4, 1);
    auto b = build_one(in);
    const xr_mesh& m = *b->mesh;
    ASSERT_EQ(m.vmaps().size(), 2u);
    EXPECT_EQ(m.vmaps()[0]->size(), 4u);
    ASSERT_EQ(m.vmaps()[1]->size(), 1u);
    auto* face_map = dynamic_cast<const xr_face_uv_vmap*>(m.vmaps()[1].get());
    ASSERT_NE(face_map, nullptr);
    // The shared point (0, 0, 0) has two reference lists, one per map.
    const u32 origin = face_map->vertices()[0];
    EXPECT_EQ(m.points()[origin], (xr_vector3{0, 0, 0}));
    std::set<u32> lists;
    for (const xr_face& f : m.faces())
        for (int c = 0; c != 3; ++c)
            if (f.v[c] == origin)
                lists.insert(f.ref[c]);
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(m.vmrefs().size(), 5u);
}

TEST(xr_mesh_builder, surfaces_in_key_order)
{
    input in;
    for (int t = 0; t != 3; ++t) {
        const f32 x = f32(t) * 2;
        u16 a = in.add({x, 0, 0}, {0, 0, 1}, {0, 0});
        u16 b = in.add({x + 1, 0, 0}, {0, 0, 1}, {1, 0});
        u16 c = in.add({x, 1, 0}, {0, 0, 1}, {0, 1});
        in.tri(a, b, c);
    }
    // Three pushes of one triangle each, with keys 5, 3, 5.
    std::vector<std::pair<input, b_face>> inputs;
    const u16 keys[3] = {5, 3, 5};
    for (int t = 0; t != 3; ++t) {
        input one = in;
        one.indices = {in.indices[size_t(t) * 3], in.indices[size_t(t) * 3 + 1], in.indices[size_t(t) * 3 + 2]};
        inputs.emplace_back(one, face_template(keys[t]));
    }
    auto b = build(inputs);
    const xr_mesh& m = *b->mesh;
    ASSERT_EQ(m.surfmaps().size(), 2u);
    ASSERT_EQ(b->factory.asked.size(), 2u);
    EXPECT_EQ(b->factory.asked[0] & 0xffff, 3u);
    EXPECT_EQ(b->factory.asked[1] & 0xffff, 5u);
    EXPECT_EQ(m.surfmaps()[0]->surface->texture(), "t3");
    EXPECT_EQ(m.surfmaps()[0]->faces, (std::vector<u32>{1}));
    EXPECT_EQ(m.surfmaps()[1]->faces, (std::vector<u32>{0, 2}));
}

TEST(xr_mesh_builder, unused_vertex_is_logged_and_kept)
{
    input in;
    in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    in.add({0, 1, 0}, {0, 0, 1}, {0, 1});
    in.add({2.5f, -1, 4}, {0, 0, 1}, {0, 1});
    in.tri(0, 1, 2);
    stderr_capture capture;
    auto b = build_one(in);
    EXPECT_NE(capture.text().find("unused vertex 2.5,-1,4"), std::string::npos);
    EXPECT_EQ(b->mesh->points().size(), 4u);
}

TEST(xr_mesh_builder, smoothing_groups_across_a_shared_edge)
{
    struct row {
        const char* name;
        bool shared_normals;
        bool third_face;
        u32 expected_first;
    };
    const row rows[] = {
        {"flat: own normals", false, false, ~u32(0)},
        {"smooth: same normals", true, false, 0},
        {"a third face clears the edge", true, true, ~u32(0)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        input in;
        const xr_vector3 n1 = {0, 0, 1};
        const xr_vector3 n2 = r.shared_normals ? n1 : xr_vector3{0, 0.6f, 0.8f};
        in.add({0, 0, 0}, n1, {0, 0});
        in.add({1, 0, 0}, n1, {1, 0});
        in.add({0, 1, 0}, n1, {0, 1});
        in.add({1, 0, 0}, n2, {1, 0});
        in.add({1, 1, 0}, n2, {1, 1});
        in.add({0, 1, 0}, n2, {0, 1});
        in.tri(0, 1, 2);
        in.tri(3, 4, 5);
        if (r.third_face) {
            in.add({0.5f, 0.5f, 1}, n1, {0.5f, 0.5f});
            in.tri(1, 6, 2);
        }
        auto b = build_one(in);
        const std::vector<u32>& g = b->mesh->sgroups();
        ASSERT_EQ(g.size(), r.third_face ? 3u : 2u);
        EXPECT_EQ(g[0], r.expected_first);
        EXPECT_EQ(g[1], r.expected_first);
    }
}

TEST(xr_mesh_builder, smoothing_seeds_part_faces_of_a_smooth_edge)
{
    // Two faces on one surface across an edge of shared normals, each pushed with its own
    // seed: they share a group exactly when the seeds are equal, over the whole seed range.
    struct row {
        s16 first, second;
        bool joined;
    };
    const row rows[] = {{-1, -1, true}, {7, 7, true}, {7, -1, false}, {-32768, 32767, false}, {32767, 32767, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.first << " and " << r.second);
        input a, b;
        const xr_vector3 n = {0, 0, 1};
        a.add({0, 0, 0}, n, {0, 0});
        a.add({1, 0, 0}, n, {1, 0});
        a.add({0, 1, 0}, n, {0, 1});
        a.tri(0, 1, 2);
        b.add({1, 0, 0}, n, {1, 0});
        b.add({1, 1, 0}, n, {1, 1});
        b.add({0, 1, 0}, n, {0, 1});
        b.tri(0, 1, 2);
        b_face first = face_template(), second = face_template();
        first.sgroup = r.first;
        second.sgroup = r.second;
        auto built = build({{a, first}, {b, second}});
        const std::vector<u32>& g = built->mesh->sgroups();
        ASSERT_EQ(g.size(), 2u);
        EXPECT_NE(g[0], ~u32(0));
        EXPECT_NE(g[1], ~u32(0));
        EXPECT_EQ(g[0] == g[1], r.joined);
    }
}

TEST(xr_mesh_builder, weight_maps_per_used_bone)
{
    key_factory factory;
    xr_object object(&factory);
    for (const char* name : {"root", "spine", "head"}) {
        auto bone = std::make_unique<xr_bone>();
        bone->name() = name;
        object.bones().push_back(std::move(bone));
    }
    input in;
    in.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    in.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    in.add({0, 1, 0}, {0, 0, 1}, {0, 1});
    xr_mesh_influence a, c, d;
    a.add(0, 1);
    c.add(2, 0.75f);
    c.add(0, 0.25f);
    d.add(7, 1);  // no such bone: dropped
    in.influences = {a, c, d};
    in.tri(0, 1, 2);
    auto builder = std::make_unique<xr_mesh_builder>();
    builder->prepare(sig_geometry | mesh_vb_influences, 3, 3);
    builder->push(in.points.data(), in.normals.data(), in.uvs.data(), in.influences.data(), 3, in.indices.data(), 3,
                  face_template());
    builder->remove_duplicate_vertices();
    xr_mesh* mesh = &xr_mesh_builder::commit(std::move(builder), object);
    ASSERT_EQ(mesh->vmaps().size(), 3u);  // the uv map, root, head; spine is unused
    EXPECT_EQ(mesh->vmaps()[1]->name(), "root");
    EXPECT_EQ(mesh->vmaps()[2]->name(), "head");
    for (const xr_face& f : mesh->faces()) {
        for (int k = 0; k != 3; ++k) {
            const xr_vmref& list = mesh->vmrefs()[f.ref[k]];
            const xr_vector3& p = mesh->points()[f.v[k]];
            const u32 expected = p.x == 1 ? 3 : p.y == 1 ? 1 : 2;
            ASSERT_EQ(list.size(), expected);
            for (u32 e = 1; e != list.size(); ++e)
                EXPECT_LT(list[e].vmap, 3u);
        }
    }
}

// What the builder makes saves and loads back as the same object.
TEST(xr_mesh_builder, committed_mesh_saves_and_loads)
{
    auto b = build_one(back_to_back(0));
    b->object.name_meshes();
    const std::vector<uint8_t> bytes = object_file_bytes(b->object);
    xr_object reloaded;
    xr_reader r(bytes.data(), bytes.size());
    ASSERT_TRUE(reloaded.load_object_file(r));
    EXPECT_EQ(dump_object(reloaded), dump_object(b->object));
}

// A skinned mesh that gives every step work, in bands of rows (one input each): every triangle
// has corners of its own to weld, some triangles come twice, some have a back-to-back twin, a
// crease of split normals and a seam of split texture coordinates cross it, and a column of
// points at one position weld apart by their influences. With negative_zero one normal holds
// a -0, which makes each welding take the order the one before left.
std::vector<input> busy_mesh(bool negative_zero)
{
    constexpr int n = 128, rows_per_band = 16;
    auto height = [](int x, int y) { return f32((x * 7 + y * 13) % 5) * 0.25f; };
    auto normal_at = [&](int x, int y, bool left_of_crease) {
        xr_vector3 v{height(x + 1, y) - height(x, y), height(x, y + 1) - height(x, y), left_of_crease ? 1.f : 0.5f};
        v.normalize();
        return v;
    };
    std::vector<input> bands;
    for (int band = 0; band * rows_per_band < n; ++band) {
        input& in = bands.emplace_back();
        for (int y = band * rows_per_band; y != std::min(n, (band + 1) * rows_per_band); ++y) {
            for (int x = 0; x != n; ++x) {
                const int quad = y * n + x;
                auto corner = [&](int cx, int cy, int side) {
                    const bool left = x < n / 2;
                    const xr_vector2 uv{f32(cx) / n, f32(cy) / n + (y < n / 3 ? 0.f : 0.5f)};
                    const u16 i = in.add({f32(cx), f32(cy), height(cx, cy)}, normal_at(cx, cy, left), uv);
                    if (side < 0)
                        in.normals[i] = -in.normals[i];
                    if (negative_zero && quad == n * n / 2 && side == 0)
                        in.normals[i] = {-0.f, 0.f, 1.f};
                    xr_mesh_influence influence;
                    influence.add(u32(cx * 3 / (n + 1)), 1.f - f32(cy % 4) * 0.125f);
                    if (cy % 4 != 0)
                        influence.add(u32((cx * 3 / (n + 1) + 1) % 3), f32(cy % 4) * 0.125f);
                    // The column at n / 4: each quad's corners bound to a bone of their own side.
                    if (cx == n / 4 && x == n / 4)
                        influence = {}, influence.add(2, 1.f);
                    in.influences.push_back(influence);
                    return i;
                };
                const u16 a = corner(x, y, 0), b = corner(x + 1, y, 0), c = corner(x, y + 1, 0);
                const u16 d = corner(x + 1, y, 0), e = corner(x + 1, y + 1, 0), f = corner(x, y + 1, 0);
                in.tri(a, b, c);
                in.tri(d, e, f);
                // Repeats (one from another corner) in most groups, so that a split group shows.
                if (quad % 2 == 0)
                    in.tri(a, b, c);
                if (quad % 3 != 0)
                    in.tri(f, d, e);
                if (quad % 5 == 0) {
                    const u16 ra = corner(x, y, -1), rb = corner(x + 1, y, -1), rc = corner(x, y + 1, -1);
                    in.tri(ra, rc, rb);
                }
            }
        }
    }
    return bands;
}

// The steps give the same mesh, to the byte, inline and on any number of threads.
TEST(xr_mesh_builder, threads_build_what_one_thread_builds)
{
    struct limit_guard {
        ~limit_guard() { set_thread_limit(0); }
    } guard;
    for (const bool negative_zero : {false, true}) {
        SCOPED_TRACE(negative_zero ? "with a -0 normal" : "in vertex order");
        std::vector<std::pair<input, b_face>> inputs;
        for (input& band : busy_mesh(negative_zero))
            inputs.emplace_back(std::move(band), face_template(u16(inputs.size() % 3)));
        auto saved = [&](unsigned threads) {
            set_thread_limit(threads);
            auto b = std::make_unique<built>();
            for (const char* name : {"root", "spine", "head"}) {
                auto bone = std::make_unique<xr_bone>();
                bone->name() = name;
                b->object.bones().push_back(std::move(bone));
            }
            auto builder = std::make_unique<xr_mesh_builder>();
            builder->prepare(sig_geometry | mesh_vb_influences, 0, 0);
            for (const auto& [in, t] : inputs)
                builder->push(in.points.data(), in.normals.data(), in.uvs.data(), in.influences.data(),
                              u32(in.points.size()), in.indices.data(), in.indices.size(), t);
            builder->remove_duplicate_vertices();
            builder->remove_duplicate_faces();
            builder->merge_two_sided_faces(1e-6f);
            b->mesh = &xr_mesh_builder::commit(std::move(builder), b->object);
            b->object.name_meshes();
            return std::make_pair(std::move(b), object_file_bytes(b->object));
        };
        const auto [one, expected] = saved(1);
        // The fixture reaches every step: welded corners, faces dropped and made two-sided,
        // several smoothing groups, a seam's discontinuous map and the bones' weight maps.
        const xr_mesh& mesh = *one->mesh;
        EXPECT_LT(mesh.points().size(), mesh.faces().size());
        size_t two_sided = 0;
        for (u64 key : one->factory.asked)
            two_sided += ((key >> 48) & xr_mesh_builder::key_flag_two_sided) != 0;
        EXPECT_GT(two_sided, 0u);
        EXPECT_GT(std::set<u32>(mesh.sgroups().begin(), mesh.sgroups().end()).size(), 2u);
        ASSERT_EQ(mesh.vmaps().size(), 5u);  // continuous, discontinuous, three bones
        for (const unsigned threads : {2u, 3u, 4u, 8u}) {
            SCOPED_TRACE(threads);
            EXPECT_TRUE(saved(threads).second == expected);
        }
    }
}

}  // namespace
}  // namespace brakka
