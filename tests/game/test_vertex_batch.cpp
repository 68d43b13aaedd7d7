// A game model's vertices decoded side by side after the load (xr_vertex_batch) against the same
// model read one buffer at a time: every array bit for bit, for every layout, a child unpacked
// from a compressed chunk among them, and a load that fails after large children were read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "chunk_builder.h"
#include "ogf_fixtures.h"
#include "stderr_capture.h"
#include "xr_log.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"

namespace brakka {
namespace {

// More vertices than a batch decodes at once: 65 x 65.
constexpr unsigned large_grid = 64;

chunk_builder child(uint32_t format, unsigned grid)
{
    std::vector<ogf_vertex> vertices = grid_vertices(grid, 7);
    for (size_t i = 0; i != vertices.size(); ++i) {
        ogf_vertex& v = vertices[i];
        v.norm[0] = float(i % 13) * 0.0625f;
        v.bones[2] = uint32_t(i % 5);
        v.bones[3] = uint32_t(i % 3);
        v.weights[1] = float(i % 7) * 0.125f;
        v.weights[2] = 0.0625f;
    }
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    b.chunk(ogf4_chunk_texture, ogf_texture_payload("tex", "models\\model"));
    b.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(format, vertices));
    b.chunk(ogf4_chunk_indices, ogf4_indices_payload(grid_indices(grid)));
    return b;
}

// A hierarchy of a child in every layout, the third one compressed, and a small one; a last child
// given by the caller.
std::vector<uint8_t> hierarchy(const chunk_builder* last = nullptr)
{
    chunk_builder children;
    const uint32_t formats[] = {vf_1link_short, vf_2link, vf_3link, vf_4link, vf_static};
    uint32_t id = 0;
    for (uint32_t format : formats) {
        if (id == 2)
            children.compressed_chunk(id++, child(format, large_grid).bytes());
        else
            children.chunk(id++, child(format, large_grid));
    }
    children.chunk(id++, child(vf_2link_short, 2));
    if (last != nullptr)
        children.chunk(id++, *last);
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_hierarchy));
    file.chunk(ogf4_chunk_texture, ogf_texture_payload("tex", "models\\model"));
    file.chunk(ogf4_chunk_children, children);
    return file.bytes();
}

template <typename T> bool same_array(const T* a, const T* b, u32 count)
{
    if ((a == nullptr) != (b == nullptr))
        return false;
    return a == nullptr || std::memcmp(a, b, sizeof(T) * count) == 0;
}

TEST(vertex_batch, decodes_every_layout_as_one_buffer_at_a_time)
{
    const std::vector<uint8_t> file = hierarchy();
    xr_reader batched_bytes(file.data(), file.size());
    std::unique_ptr<xr_ogf> batched = load_ogf(batched_bytes, "batched.ogf");
    ASSERT_NE(batched, nullptr);

    // No batch is open here: each buffer is decoded as it is read.
    xr_ogf_v4 single;
    xr_reader single_bytes(file.data(), file.size());
    ASSERT_TRUE(xr_guarded_load([&] {
        single.load(single_bytes);
        return true;
    }));

    ASSERT_EQ(batched->children().size(), 6u);
    ASSERT_EQ(single.children().size(), 6u);
    for (size_t c = 0; c != 6; ++c) {
        SCOPED_TRACE(c);
        const xr_vbuf& a = batched->children()[c]->vb();
        const xr_vbuf& b = single.children()[c]->vb();
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(a.size(), c == 5 ? 9u : (large_grid + 1) * (large_grid + 1));
        EXPECT_EQ(a.signature(), b.signature());
        EXPECT_TRUE(same_array(a.points(), b.points(), a.size()));
        EXPECT_TRUE(same_array(a.normals(), b.normals(), a.size()));
        EXPECT_TRUE(same_array(a.texcoords(), b.texcoords(), a.size()));
        ASSERT_EQ(a.influences() == nullptr, b.influences() == nullptr);
        for (u32 i = 0; a.influences() != nullptr && i != a.size(); ++i)
            ASSERT_EQ(a.influences()[i], b.influences()[i]) << "vertex " << i;
    }
    // What the layouts read: the last corner of the grid, a weight of the four-bone child.
    const u32 last = (large_grid + 1) * (large_grid + 1) - 1;
    EXPECT_EQ(batched->children()[4]->vb().points()[last].x, float(large_grid) * 0.01f);
    EXPECT_EQ(batched->children()[3]->vb().influences()[10].count, 4u);
}

TEST(vertex_batch, a_load_that_fails_after_large_children_leaves_nothing)
{
    chunk_builder broken;
    broken.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    broken.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, grid_vertices(1, 0)));
    broken.chunk(ogf4_chunk_indices, chunk_builder().u32(4).u16(0).u16(1).u16(2).u16(3));
    const std::vector<uint8_t> file = hierarchy(&broken);
    xr_reader bytes(file.data(), file.size());
    stderr_capture log;
    EXPECT_EQ(load_ogf(bytes, "broken.ogf"), nullptr);
    EXPECT_NE(log.text().find("bad file"), std::string::npos);
}

}  // namespace
}  // namespace brakka
