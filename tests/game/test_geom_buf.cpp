// Vertex, index and sliding-window buffers: every vertex layout with its influence rule, the FVF
// codes, index counts, views and the window description.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "chunk_builder.h"
#include "ogf_fixtures.h"
#include "stderr_capture.h"
#include "xr_geom_buf.h"
#include "xr_log.h"
#include "xr_reader.h"

namespace brakka {
namespace {

// Picks one of xr_vbuf's readers together with the fixture that writes its layout: read_vertices
// and put_vertex switch over the same kinds, so a new kind needs a case in both.
enum class reader_kind { v4, v3, fvf, dm };

void read_vertices(xr_vbuf& vb, reader_kind kind, xr_reader& r, u32 count, u32 format)
{
    switch (kind) {
    case reader_kind::v4:
        vb.read_v4_vertices(r, count, format);
        break;
    case reader_kind::v3:
        vb.read_v3_vertices(r, count, format);
        break;
    case reader_kind::fvf:
        vb.read_fvf_vertices(r, count, format);
        break;
    case reader_kind::dm:
        vb.read_dm_vertices(r, count);
        break;
    }
}

void put_vertex(chunk_builder& b, reader_kind kind, u32 format, const ogf_vertex& v)
{
    switch (kind) {
    case reader_kind::v4:
        put_ogf4_vertex(b, format, v);
        break;
    case reader_kind::v3:
        put_ogf3_vertex(b, format, v);
        break;
    case reader_kind::fvf:
        put_fvf_vertex(b, format, v);
        break;
    case reader_kind::dm:
        put_dm_vertex(b, v);
        break;
    }
}

// Runs f inside a load scope; false when a check failed in it.
bool guarded(const std::function<void()>& f)
{
    return xr_guarded_load([&] {
        f();
        return true;
    });
}

using entries = std::vector<std::pair<u32, f32>>;

entries entries_of(const vertex_influence& vi)
{
    // Stops at count: the records behind it hold filler that would pass for influences of bone 0.
    entries out;
    for (u32 i = 0; i != vi.count; ++i)
        out.emplace_back(vi.entries[i].bone, vi.entries[i].weight);
    return out;
}

// One vertex layout with the outcome expected of its reader. stride is the vertex's size in the
// file, signature the set of arrays that must exist afterwards: 0x17 has positions, normals,
// texture coordinates and influences, 0x0f a second set of texture coordinates in place of the
// influences.
struct layout_case {
    const char* name;
    reader_kind kind;
    u32 format;
    size_t stride;
    u32 signature;
    // Bones and weights put into the vertex, and the entries the reader must make of them.
    std::vector<u32> bones;
    // One weight fewer than bones, as the missing one follows from the rest. With two bones the
    // stored weight is the second's: 0.25 on {7, 3} gives bone 7 the weight 0.75. With three or
    // four the stored weights go to the first bones in order and the last bone takes what is left:
    // 0.5 and 0.25 on {8, 1, 4} leave 0.25 for bone 4.
    std::vector<f32> weights;
    // v4 entries are sorted by bone, v3 entries keep the file's order. Two equal bones of a
    // two-bone vertex become one entry of weight 1. With three or four bones a repeated one keeps
    // its first weight and the others are dropped, not added: {5, 5, 2} with 0.5 and 0.3 gives
    // bone 5 the weight 0.5 and bone 2 about 0.2, and the 0.3 is gone.
    entries expected;
};

// Every layout of the table, each with its influence rule on bones that show the rule.
const std::vector<layout_case>& layout_cases()
{
    // Stored weights that sum to more than one are not clamped: 0.5 + 0.4 + 0.3 leaves the last
    // bone about -0.2. Bone 70000 does not fit in 16 bits, so a one-bone vertex has to keep a
    // wider index. A diffuse colour brings normals even without the normal bit, hence 0x0f for
    // format 0x242. a_read_replaces_the_content takes an entry by its position, so the order of
    // the table matters there.
    static const std::vector<layout_case> cases = {
        {"dm", reader_kind::dm, 0, 20, 0x05, {}, {}, {}},
        {"v3 1link", reader_kind::v3, vf_1link, 36, 0x17, {9}, {}, {{9, 1.0f}}},
        {"v3 2link file order", reader_kind::v3, vf_2link, 64, 0x17, {7, 3}, {0.25f}, {{7, 0.75f}, {3, 0.25f}}},
        {"v3 2link same bone", reader_kind::v3, vf_2link, 64, 0x17, {4, 4}, {0.25f}, {{4, 1.0f}}},
        {"v3 fvf 0x112", reader_kind::v3, 0x112, 32, 0x07, {}, {}, {}},
        {"v4 1link", reader_kind::v4, vf_1link, 60, 0x17, {9}, {}, {{9, 1.0f}}},
        {"v4 code 1", reader_kind::v4, vf_1link_short, 60, 0x17, {70000}, {}, {{70000, 1.0f}}},
        {"v4 2link sorted", reader_kind::v4, vf_2link, 64, 0x17, {7, 3}, {0.25f}, {{3, 0.25f}, {7, 0.75f}}},
        {"v4 code 2 in order", reader_kind::v4, vf_2link_short, 64, 0x17, {3, 7}, {0.25f}, {{3, 0.75f}, {7, 0.25f}}},
        {"v4 code 2 same bone", reader_kind::v4, vf_2link_short, 64, 0x17, {5, 5}, {0.9f}, {{5, 1.0f}}},
        {"v4 3link repeated bone",
         reader_kind::v4,
         vf_3link,
         70,
         0x17,
         {5, 5, 2},
         {0.5f, 0.3f},
         {{2, 1.0f - (0.5f + 0.3f)}, {5, 0.5f}}},
        {"v4 3link sorted",
         reader_kind::v4,
         vf_3link,
         70,
         0x17,
         {8, 1, 4},
         {0.5f, 0.25f},
         {{1, 0.25f}, {4, 0.25f}, {8, 0.5f}}},
        {"v4 4link over one",
         reader_kind::v4,
         vf_4link,
         76,
         0x17,
         {3, 2, 1, 0},
         {0.5f, 0.4f, 0.3f},
         {{0, 1.0f - (0.5f + 0.4f + 0.3f)}, {1, 0.3f}, {2, 0.4f}, {3, 0.5f}}},
        {"v4 4link one bone", reader_kind::v4, vf_4link, 76, 0x17, {6, 6, 6, 6}, {0.1f, 0.2f, 0.3f}, {{6, 0.1f}}},
        {"v4 static", reader_kind::v4, vf_static, 32, 0x07, {}, {}, {}},
        {"fvf xyz normal tex1", reader_kind::fvf, 0x112, 32, 0x07, {}, {}, {}},
        {"fvf xyz normal diffuse tex1", reader_kind::fvf, 0x152, 36, 0x07, {}, {}, {}},
        {"fvf xyz normal tex2", reader_kind::fvf, 0x212, 40, 0x0f, {}, {}, {}},
        {"fvf xyz tex1", reader_kind::fvf, 0x102, 20, 0x05, {}, {}, {}},
        {"fvf xyz diffuse tex2", reader_kind::fvf, 0x242, 32, 0x0f, {}, {}, {}},
    };
    return cases;
}

ogf_vertex sample_vertex(const layout_case& c, int i)
{
    ogf_vertex v;
    for (int k = 0; k != 3; ++k) {
        // Steps of 0.5, 0.25 and 0.125 are exact in a float, so the values can be compared with ==
        // after the round trip. The normals are not of unit length, so a reader that normalised
        // them would fail.
        v.pos[k] = float(i * 10 + k) + 0.5f;
        v.norm[k] = float(k) - 0.25f * float(i);
    }
    v.uv[0] = 0.125f * float(i), v.uv[1] = 1.0f - 0.125f * float(i);
    v.uv2[0] = 2.0f + float(i), v.uv2[1] = -3.0f;
    // The ends and a middle value of the colour range: read as a normal they give -1, about 1 and
    // about 0.0039. The fourth component takes no part in it.
    v.color[0] = 0, v.color[1] = 255, v.color[2] = 128, v.color[3] = 77;
    for (size_t k = 0; k != c.bones.size(); ++k)
        v.bones[k] = c.bones[k];
    for (size_t k = 0; k != c.weights.size(); ++k)
        v.weights[k] = c.weights[k];
    return v;
}

TEST(geom_buf, every_vertex_layout)
{
    for (const layout_case& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        chunk_builder b;
        std::vector<ogf_vertex> vertices = {sample_vertex(c, 0), sample_vertex(c, 1), sample_vertex(c, 2)};
        for (const ogf_vertex& v : vertices)
            put_vertex(b, c.kind, c.format, v);
        ASSERT_EQ(b.size(), 3 * c.stride);
        b.u8(0xee);  // the reader must stop in front of this byte

        xr_reader r(b.bytes().data(), b.size());
        xr_vbuf vb;
        ASSERT_TRUE(guarded([&] { read_vertices(vb, c.kind, r, 3, c.format); }));
        EXPECT_EQ(r.tell(), 3 * c.stride);
        EXPECT_EQ(vb.size(), 3u);
        EXPECT_TRUE(vb.owner());
        EXPECT_EQ(vb.signature(), c.signature);

        for (u32 i = 0; i != 3; ++i) {
            const ogf_vertex& v = vertices[i];
            EXPECT_EQ(vb.points()[i], xr_vector3({v.pos[0], v.pos[1], v.pos[2]}));
            EXPECT_EQ(vb.texcoords()[i], xr_vector2({v.uv[0], v.uv[1]}));
            if (c.signature & xr_vbuf::s_texcoords2) {
                EXPECT_EQ(vb.second_texcoords()[i], xr_vector2({v.uv2[0], v.uv2[1]}));
            }
            if (c.signature & xr_vbuf::s_normals) {
                // A DIFFUSE colour codes the normal and replaces a stored one.
                if (c.kind == reader_kind::fvf && (c.format & D3DFVF_DIFFUSE)) {
                    EXPECT_FLOAT_EQ(vb.normals()[i].x, -1.0f);
                    // A component c decodes to c * 0.007843138 - 1, nearly 2 / 255 for each step,
                    // so 255 lands a rounding error away from 1 and needs a tolerance.
                    EXPECT_NEAR(vb.normals()[i].y, 1.0f, 1e-6);
                    EXPECT_NEAR(vb.normals()[i].z, 128 * 0.007843138f - 1.0f, 1e-7);
                } else {
                    EXPECT_EQ(vb.normals()[i], xr_vector3({v.norm[0], v.norm[1], v.norm[2]}));
                }
            }
            if (c.signature & xr_vbuf::s_influences) {
                entries got = entries_of(vb.influences()[i]);
                ASSERT_EQ(got.size(), c.expected.size());
                for (size_t k = 0; k != got.size(); ++k) {
                    EXPECT_EQ(got[k].first, c.expected[k].first) << k;
                    EXPECT_FLOAT_EQ(got[k].second, c.expected[k].second) << k;
                }
                // Entries past the count keep bone 0 and weight 1.
                for (u32 k = vb.influences()[i].count; k != vertex_influence::max_entries; ++k) {
                    EXPECT_EQ(vb.influences()[i].entries[k].bone, 0u);
                    EXPECT_EQ(vb.influences()[i].entries[k].weight, 1.0f);
                }
            } else {
                EXPECT_EQ(vb.influences(), nullptr);
            }
        }
        EXPECT_EQ(vb.extra(), nullptr);
    }
}

TEST(geom_buf, no_vertices_still_make_the_arrays_of_the_layout)
{
    for (const layout_case& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        xr_reader r(nullptr, 0);
        xr_vbuf vb;
        ASSERT_TRUE(guarded([&] { read_vertices(vb, c.kind, r, 0, c.format); }));
        EXPECT_EQ(vb.size(), 0u);
        EXPECT_EQ(vb.signature(), c.signature);
        // A read of zero vertices leaves arrays of length zero, not null pointers; null stands for
        // an array the layout lacks or for a read that failed.
        EXPECT_NE(vb.points(), nullptr);
        EXPECT_EQ(vb.influences() != nullptr, (c.signature & xr_vbuf::s_influences) != 0);
        EXPECT_EQ(vb.second_texcoords() != nullptr, (c.signature & xr_vbuf::s_texcoords2) != 0);
    }
}

TEST(geom_buf, colour_normal_ends)
{
    ogf_vertex v;
    v.color[0] = 255, v.color[1] = 0, v.color[2] = 255;
    chunk_builder b;
    put_fvf_vertex(b, 0x152, v);
    xr_reader r(b.bytes().data(), b.size());
    xr_vbuf vb;
    ASSERT_TRUE(guarded([&] { vb.read_fvf_vertices(r, 1, 0x152); }));
    EXPECT_NEAR(vb.normals()[0].x, 1.0f, 1e-6);
    EXPECT_EQ(vb.normals()[0].y, -1.0f);
    EXPECT_NEAR(vb.normals()[0].z, 1.0f, 1e-6);
}

TEST(geom_buf, bad_vertex_formats_fail)
{
    struct bad {
        reader_kind kind;
        u32 format;
        const char* message;
    };
    // 0x1112 and 0x192 are the valid 0x112 with one bit outside the mask. The four fvf formats
    // above them lie inside it, so the mask alone would let them pass: they have to fail on the
    // position part or on the number of texture sets, which must be one or two.
    const bad cases[] = {
        {reader_kind::fvf, 0x104, "assertion failed"},   // position part not XYZ
        {reader_kind::fvf, 0x00e, "assertion failed"},   // XYZRHW-like position part, no texture set
        {reader_kind::fvf, 0x012, "assertion failed"},   // no texture set
        {reader_kind::fvf, 0x312, "assertion failed"},   // three texture sets
        {reader_kind::fvf, 0x1112, "assertion failed"},  // a bit outside 0x35E
        {reader_kind::fvf, 0x192, "assertion failed"},   // specular bit
        {reader_kind::v3, 0x12345678, "assertion failed"},
        {reader_kind::v4, 5, "unknown ogf v4 vertex format 0x00000005"},
        {reader_kind::v4, 0, "unknown ogf v4 vertex format 0x00000000"},
        {reader_kind::v4, 0x252, "unknown ogf v4 vertex format 0x00000252"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.format);
        // More than two vertices of the largest layout need (2 * 76 = 152), so that only the
        // format can be what fails.
        std::vector<uint8_t> bytes(256, 0);
        xr_reader r(bytes.data(), bytes.size());
        xr_vbuf vb;
        stderr_capture log;
        EXPECT_FALSE(guarded([&] { read_vertices(vb, c.kind, r, 2, c.format); }));
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        vb.clear();
        EXPECT_EQ(vb.size(), 0u);
        EXPECT_EQ(vb.signature(), 0u);
    }
}

TEST(geom_buf, a_count_beyond_the_data_fails_before_allocating)
{
    for (const layout_case& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        // One byte less than two vertices, 39 for the 20-byte layout, so a count of 2 just misses.
        // 0x10000000 times a stride of 32 or 64 is a multiple of 2^32: a size computed in 32 bits
        // would come out as zero and pass.
        std::vector<uint8_t> bytes(c.stride * 2 - 1, 0);
        for (u32 count : {2u, 0x10000000u, 0xffffffffu}) {
            xr_reader r(bytes.data(), bytes.size());
            xr_vbuf vb;
            stderr_capture quiet;
            EXPECT_FALSE(guarded([&] { read_vertices(vb, c.kind, r, count, c.format); }));
            EXPECT_EQ(vb.points(), nullptr);
            EXPECT_EQ(r.tell(), 0u);
        }
    }
}

TEST(geom_buf, a_read_replaces_the_content)
{
    chunk_builder b;
    // Entry 7, counted from zero, is "v4 2link sorted"; its two bones suit the format written
    // next.
    layout_case skinned = layout_cases()[7];
    put_ogf4_vertex(b, vf_2link, sample_vertex(skinned, 0));
    put_dm_vertex(b, sample_vertex(skinned, 1));
    xr_reader r(b.bytes().data(), b.size());
    xr_vbuf vb;
    ASSERT_TRUE(guarded([&] {
        vb.read_v4_vertices(r, 1, vf_2link);
        vb.read_dm_vertices(r, 1);
    }));
    EXPECT_EQ(vb.signature(), 0x05u);
    EXPECT_EQ(vb.normals(), nullptr);
    EXPECT_EQ(vb.influences(), nullptr);
    EXPECT_EQ(vb.points()[0].x, 10.5f);
}

TEST(geom_buf, index_counts)
{
    struct index_case {
        u32 count;
        size_t stored;
        bool accepted;
    };
    // Only positive multiples of three that the data can hold pass. {1, 3} has data enough and
    // fails on the multiple; 0xfffffffc is a multiple of three and fails on the size.
    const index_case cases[] = {
        {0, 0, false}, {3, 3, true}, {4, 4, false}, {6, 6, true}, {1, 3, false}, {6, 5, false}, {0xfffffffc, 6, false},
    };
    for (const index_case& c : cases) {
        SCOPED_TRACE(c.count);
        chunk_builder b;
        for (size_t i = 0; i != c.stored; ++i)
            b.u16(uint16_t(100 + i));
        xr_reader r(b.bytes().data(), b.size());
        xr_ibuf ib;
        stderr_capture quiet;
        EXPECT_EQ(guarded([&] { ib.read_indices(r, c.count); }), c.accepted);
        if (c.accepted) {
            ASSERT_EQ(ib.size(), c.count);
            EXPECT_TRUE(ib.owner());
            EXPECT_EQ(r.tell(), 2 * size_t(c.count));
            for (u32 i = 0; i != c.count; ++i)
                EXPECT_EQ(u32(ib[i]), 100 + i);
        } else {
            EXPECT_EQ(ib.indices(), nullptr);
        }
    }
}

void make_indices(xr_ibuf& ib, u32 count)
{
    chunk_builder b;
    // Index i holds 2 * i, so a value tells its position in the source: a view that starts at 27
    // must begin with 54. count has to be a positive multiple of three, or read_indices refuses
    // it.
    for (u32 i = 0; i != count; ++i)
        b.u16(uint16_t(i * 2));
    xr_reader r(b.bytes().data(), b.size());
    EXPECT_TRUE(guarded([&] { ib.read_indices(r, count); }));
}

TEST(geom_buf, view_bounds)
{
    struct view_case {
        u32 offset;
        u32 count;
        bool accepted;
    };
    // An empty view at the very end, {30, 0}, is allowed, one that starts past it is not. The last
    // two cases wrap in 32 bits: 0xffffffff + 2 is 1, which a plain test of offset + count against
    // the size would accept.
    const view_case cases[] = {
        {27, 3, true},  {27, 6, false}, {0, 30, true},          {30, 0, true},
        {31, 0, false}, {0, 31, false}, {0xffffffff, 2, false}, {2, 0xffffffff, false},
    };
    xr_ibuf source;
    make_indices(source, 30);
    for (const view_case& c : cases) {
        SCOPED_TRACE(c.offset);
        SCOPED_TRACE(c.count);
        xr_ibuf view;
        stderr_capture quiet;
        EXPECT_EQ(guarded([&] { view.view(source, c.offset, c.count); }), c.accepted);
        if (c.accepted) {
            EXPECT_FALSE(view.owner());
            EXPECT_EQ(view.size(), c.count);
            if (c.count) {
                EXPECT_EQ(u32(view[0]), 2 * c.offset);
            }
            EXPECT_EQ(view.indices(), source.indices() + c.offset);
        }
    }
}

TEST(geom_buf, a_view_frees_nothing_and_a_copy_owns)
{
    xr_ibuf source;
    make_indices(source, 9);
    xr_ibuf copy;
    {
        xr_ibuf view;
        ASSERT_TRUE(guarded([&] { view.view(source, 3, 6); }));
        copy.assign(view);
        view.clear();  // frees nothing: the sanitizer build would see a double free
        // A cleared view is an ordinary empty buffer again, and counts as an owner.
        EXPECT_TRUE(view.owner());
        EXPECT_EQ(view.indices(), nullptr);
        ASSERT_TRUE(guarded([&] { view.view(source, 0, 3); }));
    }  // destroying a view frees nothing either
    EXPECT_EQ(source[8], 16);
    EXPECT_TRUE(copy.owner());
    ASSERT_EQ(copy.size(), 6u);
    EXPECT_NE(copy.indices(), source.indices() + 3);
    // With the source gone the copy has to stand on its own: its first value, 6, was source[3] and
    // its last, 16, source[8].
    source.clear();
    EXPECT_EQ(copy[0], 6);
    EXPECT_EQ(copy[5], 16);

    xr_ibuf empty;
    copy.assign(empty);
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_EQ(copy.indices(), nullptr);
}

TEST(geom_buf, views_of_views_and_copies_of_views_stay_sound)
{
    xr_ibuf source;
    make_indices(source, 12);
    xr_ibuf outer, inner;
    ASSERT_TRUE(guarded([&] {
        // The offsets add up: 3 into the source and 3 more into outer make inner start at
        // source[6], which holds 12.
        outer.view(source, 3, 9);
        inner.view(outer, 3, 3);
    }));
    EXPECT_EQ(inner.indices(), source.indices() + 6);
    EXPECT_EQ(inner[0], 12);
    {
        // Neither a buffer nor a view of it can become a view of itself: what it would show is
        // what the view empties.
        stderr_capture quiet;
        EXPECT_FALSE(guarded([&] { source.view(inner, 0, 3); }));
        EXPECT_FALSE(guarded([&] { outer.view(outer, 0, 3); }));
    }
    EXPECT_TRUE(source.owner());
    ASSERT_EQ(source.size(), 12u);

    // A copy of a view of the buffer itself takes the indices before it lets go of its own.
    source.assign(inner);
    // From here outer and inner point at indices that source has let go of, so they must not be
    // read.
    EXPECT_TRUE(source.owner());
    ASSERT_EQ(source.size(), 3u);
    EXPECT_EQ(source[0], 12);
    EXPECT_EQ(source[2], 16);
}

TEST(geom_buf, sliding_windows)
{
    chunk_builder b = ogf_windows_payload({{0, 8, 10}, {6, 5, 0xffff}}, {7, 8, 9, 10});
    b.u8(0xee);
    xr_reader r(b.bytes().data(), b.size());
    xr_swibuf swi;
    ASSERT_TRUE(guarded([&] { swi.read(r); }));
    // Four reserved words take 16 bytes, the count 4 and two windows of 8 bytes 16; the byte 0xee
    // behind them stays unread.
    EXPECT_EQ(r.tell(), 16u + 4u + 16u);
    ASSERT_EQ(swi.size(), 2u);
    EXPECT_EQ(swi.reserved()[0], 7u);
    EXPECT_EQ(swi.reserved()[3], 10u);
    EXPECT_EQ(swi[1].offset, 6u);
    EXPECT_EQ(swi[1].num_tris, 5u);
    EXPECT_EQ(swi[1].num_verts, 0xffffu);

    // No windows at all is an error. Three windows need 24 bytes where 16 follow. 0x20000000
    // windows of 8 bytes make exactly 2^32, which is zero in 32 bits.
    for (u32 count : {0u, 3u, 0x20000000u}) {
        SCOPED_TRACE(count);
        chunk_builder bad;
        bad.u32(0).u32(0).u32(0).u32(0).u32(count).u32(1).u32(2).u32(3).u32(4);
        xr_reader rb(bad.bytes().data(), bad.size());
        stderr_capture quiet;
        EXPECT_FALSE(guarded([&] { swi.read(rb); }));
        EXPECT_EQ(swi.windows(), nullptr);
    }
}

TEST(geom_buf, influence_records_start_full)
{
    vertex_influence vi;
    EXPECT_EQ(vi.count, 0u);
    for (const auto& e : vi.entries) {
        EXPECT_EQ(e.bone, 0u);
        EXPECT_EQ(e.weight, 1.0f);
    }
    vi.add(9, 0.5f);
    vi.add(2, 0.25f);
    vi.add(9, 0.125f);
    vi.sort();
    // add appends without merging, so bone 9 appears twice; sort orders by bone and then by
    // weight, which puts 0.125 before the 0.5 that was added earlier.
    EXPECT_EQ(entries_of(vi), (entries{{2, 0.25f}, {9, 0.125f}, {9, 0.5f}}));
    EXPECT_TRUE(vi.has(9));
    // has looks at the counted entries only: the unused ones hold bone 0 and would give a false
    // match.
    EXPECT_FALSE(vi.has(0));
}

}  // namespace
}  // namespace brakka
