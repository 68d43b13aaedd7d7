// A loaded game model as an editable object through the mesh builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_builder.h"
#include "object_fixtures.h"
#include "stderr_capture.h"
#include "xr_dm.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"

using namespace brakka;

namespace {

// One vertex as eight floats. The members stand in the order fill() writes them, position, normal,
// then texture coordinates, which makes 32 bytes per vertex in the buffer.
struct vertex {
    float p[3];
    float n[3];
    float uv[2];
};

// A plain model (type 0) whose buffers are read from static vertices (format 0x112).
void fill(xr_ogf_v4& model, const std::vector<vertex>& vertices, const std::vector<uint16_t>& indices)
{
    chunk_builder vb;
    for (const vertex& v : vertices) {
        for (float f : v.p)
            vb.f32(f);
        for (float f : v.n)
            vb.f32(f);
        for (float f : v.uv)
            vb.f32(f);
    }
    // The reader gets only a pointer and a size, so the bytes stay in a named vector until the
    // read is over.
    const std::vector<uint8_t> vbytes = vb.bytes();
    xr_reader vr(vbytes.data(), vbytes.size());
    // The count is in vertices, not bytes: the six of pair_vertices arrive as 192 bytes.
    model.vertices().read_v4_vertices(vr, u32(vertices.size()), 0x112);
    chunk_builder ib;
    for (uint16_t i : indices)
        ib.u16(i);
    const std::vector<uint8_t> ibytes = ib.bytes();
    xr_reader ir(ibytes.data(), ibytes.size());
    model.indices().read_indices(ir, u32(indices.size()));
}

// A triangle and its back, as compiled models store double-sided geometry.
const std::vector<vertex> pair_vertices = {
    {{0, 0, 0}, {0, 0, 1}, {0, 0}},  {{1, 0, 0}, {0, 0, 1}, {1, 0}},  {{0, 1, 0}, {0, 0, 1}, {0, 1}},
    {{0, 0, 0}, {0, 0, -1}, {0, 0}}, {{1, 0, 0}, {0, 0, -1}, {1, 0}}, {{0, 1, 0}, {0, 0, -1}, {0, 1}},
};

// Vertices 3 to 5 repeat the positions of 0 to 2 with the normal turned round. By position the
// second triangle 3, 5, 4 is 0, 2, 1, the first one wound the other way. Six vertices should
// therefore merge into three points and two triangles into one face, with the second side kept as
// the surface's two-sided flag.
TEST(to_editable, back_to_back_pair_becomes_one_two_sided_face)
{
    xr_ogf_v4 model;
    // The mesh name checked below comes from this path: directory and extension go, the rest is
    // lower-cased and "Shape" is added. It has to be set before to_editable().
    model.set_path("c:\\game\\meshes\\Wpn_AK74.ogf");
    fill(model, pair_vertices, {0, 1, 2, 3, 5, 4});
    model.to_editable();
    ASSERT_EQ(model.meshes().size(), 1u);
    const xr_mesh& mesh = *model.meshes()[0];
    EXPECT_EQ(mesh.name(), "wpn_ak74Shape");
    EXPECT_EQ(mesh.points().size(), 3u);
    ASSERT_EQ(mesh.faces().size(), 1u);
    ASSERT_EQ(model.surfaces().size(), 1u);
    EXPECT_TRUE(model.surfaces()[0]->two_sided());

    // What it made saves and loads back the same.
    const std::vector<uint8_t> bytes = object_file_bytes(model);
    xr_object reloaded;
    xr_reader r(bytes.data(), bytes.size());
    ASSERT_TRUE(reloaded.load_object_file(r));
    // Comparing the two files byte by byte covers everything the writer puts out, without a check
    // for each field.
    EXPECT_EQ(object_file_bytes(reloaded), bytes);
}

// With no path set the name falls back to "ogfShape". Only the front triangle is indexed here, so
// the surface must stay one-sided even though the back's vertices are in the buffer.
TEST(to_editable, mesh_name_without_a_path)
{
    xr_ogf_v4 model;
    fill(model, pair_vertices, {0, 1, 2});
    model.to_editable();
    ASSERT_EQ(model.meshes().size(), 1u);
    EXPECT_EQ(model.meshes()[0]->name(), "ogfShape");
    EXPECT_EQ(model.meshes()[0]->faces().size(), 1u);
    EXPECT_FALSE(model.surfaces()[0]->two_sided());
}

TEST(to_editable, triangles_past_the_vertices_are_left_out_with_a_word)
{
    xr_ogf_v4 model;
    // Six vertices allow indices 0 to 5. The first triangle is good, the second has one bad index
    // (9), and the third has three, among them 6, the first value out of range. One face stays and
    // two are counted in the message.
    fill(model, pair_vertices, {0, 1, 2, 0, 1, 9, 7, 8, 6});
    // Must exist before to_editable() runs, or the message would not be captured.
    stderr_capture log;
    model.to_editable();
    ASSERT_EQ(model.meshes().size(), 1u);
    EXPECT_EQ(model.meshes()[0]->faces().size(), 1u);
    EXPECT_NE(log.text().find("to_editable: 2 triangles name vertices past the 6 of their buffer; they are left out"),
              std::string::npos)
        << log.text();
}

TEST(to_editable, detail_model_becomes_detail_shape)
{
    chunk_builder file;
    // Two strings, then a zero word, two floats, the vertex count (4) and the index count (6). The
    // strings are expected back as the surface's eshader and texture, in that order.
    file.str("details\\grass").str("grass\\grass_1").u32(0).f32(0.5f).f32(2.f).u32(4).u32(6);
    const float v[4][5] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {1, 1, 0, 1, 1}};
    for (const auto& row : v)
        for (float f : row)
            file.f32(f);
    // Two triangles that share the edge 1-2, so the four vertices must stay four points.
    for (uint16_t i : {0, 1, 2, 1, 3, 2})
        file.u16(i);
    const std::vector<uint8_t> bytes = file.bytes();
    xr_reader r(bytes.data(), bytes.size());
    xr_dm dm;
    ASSERT_TRUE(dm.load_file(r));
    dm.to_editable();
    ASSERT_EQ(dm.meshes().size(), 1u);
    const xr_mesh& mesh = *dm.meshes()[0];
    EXPECT_EQ(mesh.name(), "detailShape");
    EXPECT_EQ(mesh.points().size(), 4u);
    EXPECT_EQ(mesh.faces().size(), 2u);
    ASSERT_EQ(dm.surfaces().size(), 1u);
    EXPECT_EQ(dm.surfaces()[0]->texture(), "grass\\grass_1");
    EXPECT_EQ(dm.surfaces()[0]->eshader(), "details\\grass");
    // No normals: no smoothing groups.
    for (u32 g : mesh.sgroups())
        EXPECT_EQ(g, ~u32(0));
}

}  // namespace
