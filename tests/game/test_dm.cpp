// Detail models: the layout, the defaults, the count limits and files shorter than their counts.
#include <gtest/gtest.h>

#include "file_bytes.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_dm.h"
#include "xr_reader.h"
#include "xr_surface.h"

namespace brakka {
namespace {

bool load_bytes(xr_dm& dm, const std::vector<uint8_t>& bytes, std::string* log = nullptr)
{
    // The copy of the bytes dies when this returns, so what the tests read from dm afterwards has
    // to be the model's own data.
    file_bytes file(bytes);
    stderr_capture capture;
    bool ok = dm.load_file(file.reader());
    if (log)
        *log = capture.text();
    return ok;
}

std::vector<ogf_vertex> three_vertices()
{
    // A grid of size 1 has four vertices; the first three are enough for one triangle.
    std::vector<ogf_vertex> vertices = grid_vertices(1, 0);
    vertices.resize(3);
    return vertices;
}

TEST(dm, a_three_vertex_model_is_88_bytes_and_loads)
{
    std::vector<uint8_t> file = dm_file("", "", 0, 0.5f, 2.0f, three_vertices(), {0, 1, 2});
    // Two empty names take 2 bytes, the flags 4, the scales 8, the two counts 8, three vertices of
    // 20 bytes 60 and three indices 6: 88 in all.
    ASSERT_EQ(file.size(), 88u);
    xr_dm dm;
    ASSERT_TRUE(load_bytes(dm, file));
    EXPECT_EQ(dm.vb().size(), 3u);
    // 0x05 is positions and texture coordinates: a detail vertex has no normals or influences.
    EXPECT_EQ(dm.vb().signature(), 0x05u);
    EXPECT_EQ(dm.ib().size(), 3u);
}

TEST(dm, fields_are_read_as_stored)
{
    std::vector<ogf_vertex> vertices = grid_vertices(1, 0);
    xr_dm dm;
    // The sample's flags and scales differ from the defaults 0, 0.5 and 2, so a field left unread
    // would show.
    ASSERT_TRUE(load_bytes(dm, sample_dm()));
    EXPECT_EQ(dm.shader(), "details\\lod");
    EXPECT_EQ(dm.texture(), "detail\\grass_1");
    EXPECT_EQ(dm.dm_flags(), 1u);
    EXPECT_EQ(dm.min_scale(), 0.75f);
    EXPECT_EQ(dm.max_scale(), 1.5f);
    ASSERT_EQ(dm.vb().size(), 4u);
    for (u32 i = 0; i != 4; ++i) {
        EXPECT_EQ(dm.vb().points()[i], (xr_vector3{vertices[i].pos[0], vertices[i].pos[1], vertices[i].pos[2]}));
        EXPECT_EQ(dm.vb().texcoords()[i], (xr_vector2{vertices[i].uv[0], vertices[i].uv[1]}));
    }
    std::vector<uint16_t> indices = grid_indices(1);
    ASSERT_EQ(dm.ib().size(), 6u);
    for (u32 i = 0; i != 6; ++i)
        EXPECT_EQ(dm.ib()[i], indices[i]);
}

TEST(dm, defaults_and_clear)
{
    // A failed load is expected to come back to this state, see counts_must_fit_the_file.
    xr_dm fresh;
    EXPECT_EQ(fresh.min_scale(), 0.5f);
    EXPECT_EQ(fresh.max_scale(), 2.0f);
    EXPECT_EQ(fresh.dm_flags(), 0u);
    EXPECT_TRUE(fresh.vb().empty() && fresh.ib().empty());

    // clear is the editable object's: the model's own fields stay.
    xr_dm dm;
    ASSERT_TRUE(load_bytes(dm, sample_dm()));
    dm.clear();
    EXPECT_EQ(dm.shader(), "details\\lod");
    EXPECT_EQ(dm.texture(), "detail\\grass_1");
    EXPECT_EQ(dm.min_scale(), 0.75f);
    EXPECT_EQ(dm.vb().size(), 4u);
    EXPECT_EQ(dm.ib().size(), 6u);
}

struct count_case {
    const char* what;
    uint32_t vertex_count, index_count;
    size_t vertices_written, indices_written;
    bool loads;
};

TEST(dm, counts_must_fit_the_file)
{
    // The index count must be a positive multiple of three, and both arrays must fit in the bytes
    // that are there; bytes left over are accepted. Four vertices need 80 bytes where vertices and
    // indices together have 66, so that case fails. 0xffffffff is divisible by three, so the
    // largest index count has to fail on size, not on the triangle rule.
    const count_case cases[] = {
        {"three indices", 3, 3, 3, 3, true},
        {"no indices", 3, 0, 3, 0, false},
        {"four indices", 3, 4, 3, 4, false},
        {"no vertices", 0, 3, 0, 3, true},
        {"bytes behind the indices", 3, 3, 3, 6, true},
        {"one vertex short", 4, 3, 3, 3, false},
        {"one index short", 3, 6, 3, 5, false},
        {"the largest vertex count", 0xffffffffu, 3, 3, 3, false},
        {"the largest index count", 3, 0xffffffffu, 3, 3, false},
        {"vertex count taking the indices' bytes", 3, 3, 3, 0, false},
    };
    for (const count_case& c : cases) {
        std::vector<ogf_vertex> vertices = grid_vertices(2, 0);
        vertices.resize(c.vertices_written);
        std::vector<uint16_t> indices(c.indices_written, 0);
        xr_dm dm;
        std::string log;
        bool ok = load_bytes(dm, dm_file_counts(c.vertex_count, c.index_count, vertices, indices), &log);
        EXPECT_EQ(ok, c.loads) << c.what << "\n" << log;
        if (!ok) {
            EXPECT_NE(log.find("[bug]"), std::string::npos) << c.what;
            // A failed load leaves the model as new.
            EXPECT_TRUE(dm.vb().empty() && dm.ib().empty() && dm.shader().empty()) << c.what;
            EXPECT_EQ(dm.min_scale(), 0.5f) << c.what;
        }
    }
}

TEST(dm, every_cut_of_a_valid_file_fails)
{
    std::vector<uint8_t> file = sample_dm();
    // The indices end the file, so even a cut of one byte leaves the last index incomplete. A new
    // model for each length keeps one load from affecting the next.
    for (size_t length = 0; length != file.size(); ++length) {
        xr_dm dm;
        EXPECT_FALSE(load_bytes(dm, std::vector<uint8_t>(file.begin(), file.begin() + long(length)))) << length;
    }
}

TEST(dm, surfaces_take_the_model_names)
{
    xr_dm dm;
    ASSERT_TRUE(load_bytes(dm, sample_dm()));
    std::unique_ptr<xr_surface> plain = dm.create_surface(0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->texture(), "detail\\grass_1");
    EXPECT_EQ(plain->eshader(), "details\\lod");
    EXPECT_EQ(plain->flags(), 0u);
    xr_surface skeletal_default(true), static_default(false);
    // The non-skeletal defaults: the game material of a static model.
    EXPECT_EQ(plain->gamemtl(), static_default.gamemtl());
    // Shows that the two defaults differ, without which the comparison above would prove little.
    EXPECT_NE(plain->gamemtl(), skeletal_default.gamemtl());
    // Bit 51 of the key (0x08 << 48) comes out as flag 1 of the surface. The cast stands before
    // the shift because shifting an int by 48 bits is undefined.
    std::unique_ptr<xr_surface> two_sided = dm.create_surface(xr_surface_key(0x08) << 48);
    EXPECT_EQ(two_sided->flags(), 1u);
}

TEST(dm, load_by_path)
{
    temp_dir dir;
    ASSERT_TRUE(dir.write("grass.dm", sample_dm()));
    xr_dm dm;
    EXPECT_TRUE(dm.load(dir.file("grass.dm").c_str()));
    EXPECT_EQ(dm.vb().size(), 4u);
    xr_dm missing;
    // The log tells a file that does not open from a malformed one: false with no text here, false
    // with a [bug] line there.
    stderr_capture capture;
    EXPECT_FALSE(missing.load(dir.file("none.dm").c_str()));
    EXPECT_EQ(capture.text(), "") << "a file that does not open says nothing";
}

}  // namespace
}  // namespace brakka
