// Game models and motions through `brakka convert` on the host's path (--through-host, or a
// second input): imported into a new model and exported in one run, then read back with the
// library's own loaders.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "object_fixtures.h"
#include "ogf_fixtures.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_geom_buf.h"
#include "xr_ogf.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"
#include "xr_skl_motion.h"

using namespace brakka;

namespace {

// Runs the convert command on small inputs written into a temporary directory, then judges the
// exit status, the error text and the files left behind. Expected values come from reading the
// source model with the library, or from the motion built in memory, so the tests compare two
// readings more than fixed numbers. The exit status is asserted before an output is loaded, since
// a failed run may leave no file to load. Where an object is reread, saving it again must also
// reproduce the program's bytes.
class convert_cli : public program_test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without this
        // file. The escapes leave a single backslash before the line end.
        ASSERT_TRUE(dir.write("xray_path.ltx", std::string("$logs$ = true| false| $fs_root$| logs\\\r\n")));
    }
    std::vector<uint8_t> bytes_of(const char* name) { return dir.read(name); }
};

TEST_F(convert_cli, a_skinned_game_model_comes_back_as_an_editable_object)
{
    ASSERT_TRUE(dir.write("actor.ogf", sample_ogf4_skinned()));
    run_result r = brakka({"convert", "actor.ogf", "-o", "actor.object", "--no", "--through-host"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::unique_ptr<xr_ogf> ogf = load_ogf(dir.file("actor.ogf").c_str());
    ASSERT_NE(ogf, nullptr);
    xr_object object;
    ASSERT_TRUE(object.load_object(dir.file("actor.object").c_str()));

    // The loop indexes both lists by the same i, so unequal counts have to stop the test here.
    ASSERT_EQ(object.bones().size(), ogf->bones().size());
    for (size_t i = 0; i != ogf->bones().size(); ++i) {
        const xr_bone& want = *ogf->bones()[i];
        const xr_bone& got = *object.bones()[i];
        SCOPED_TRACE(want.name());
        EXPECT_EQ(got.name(), want.name());
        EXPECT_EQ(got.parent_name(), want.parent_name());
        // Unlike its neighbours, this compares with the bone's own name: the weight map is
        // expected to be called after its bone.
        EXPECT_EQ(got.vmap_name(), want.name());
        // Rotations may differ by 1e-5 per component, whereas the offset below has to match
        // exactly.
        EXPECT_NEAR(got.bind_rotate().x, want.bind_rotate().x, 1e-5f);
        EXPECT_NEAR(got.bind_rotate().y, want.bind_rotate().y, 1e-5f);
        EXPECT_NEAR(got.bind_rotate().z, want.bind_rotate().z, 1e-5f);
        EXPECT_EQ(got.bind_offset(), want.bind_offset());
        EXPECT_EQ(got.gamemtl(), want.gamemtl());
    }
    // Equality, not a bit test: a further flag set beside the skeletal one fails too.
    EXPECT_EQ(object.flags(), u32(object_flag_skeletal));
    EXPECT_EQ(object.user_data(), ogf->user_data());

    // Sets drop repeats and order, so the checks hold for the names in use, not for how many
    // surfaces carry them or in what sequence.
    std::set<std::string> textures, shaders;
    for (const auto& s : object.surfaces()) {
        textures.insert(s->texture());
        shaders.insert(s->eshader());
        EXPECT_FALSE(s->two_sided());
    }
    EXPECT_EQ(textures, (std::set<std::string>{"act\\body.dds", "act\\head.dds"}));
    EXPECT_EQ(shaders, (std::set<std::string>{"models\\model"}));

    // Every triangle of the two children; the grid's shared corners welded into points.
    size_t triangles = 0;
    // Three indices make a triangle, so each index list counts for a third of its length.
    for (const auto& child : ogf->children())
        triangles += child->ib().size() / 3;
    // Both children end up in a single mesh, which is why the totals are compared with that mesh
    // alone.
    ASSERT_EQ(object.meshes().size(), 1u);
    EXPECT_EQ(object.meshes()[0]->faces().size(), triangles);
    EXPECT_EQ(object.meshes()[0]->points().size(), 9u + 4u);

    // Our loader reads it and saves the same bytes again.
    EXPECT_EQ(object_file_bytes(object), bytes_of("actor.object"));
}

// A document (ours, or a glTF scene of another tool) is read by the program itself, so a model
// kept as a document, or made in Blender, goes on to the game's formats the same way.
TEST_F(convert_cli, a_document_converts_as_the_model_it_holds)
{
    ASSERT_TRUE(dir.write("actor.ogf", sample_ogf4_skinned()));
    ASSERT_EQ(brakka({"import", "actor.ogf", "-o", "actor.glb", "--no"}).status, 0);
    // The same model takes two routes, one straight to an object and one by way of actor.glb.
    // Comparing whole files means that even a changed order of bones or surfaces would show.
    run_result direct = brakka({"convert", "actor.ogf", "-o", "direct.object", "--no", "--through-host"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    run_result r = brakka({"convert", "actor.glb", "-o", "actor.object"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes_of("actor.object"), bytes_of("direct.object"));

    // The text has the magic of a binary glTF but is 11 bytes long, less than the 12-byte header.
    ASSERT_TRUE(dir.write("broken.glb", std::string("glTF broken")));
    r = brakka({"convert", "broken.glb", "-o", "broken.object"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("broken.glb: import failed"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("broken.object"));
}

TEST_F(convert_cli, a_back_to_back_pair_comes_back_as_one_two_sided_face)
{
    // Vertices 3 to 5 repeat the positions and uv of 0 to 2 with the normal reversed. Vertex 4,
    // for example, takes p[1], which is (1, 0, 0), and a normal z of -1.
    std::vector<ogf_vertex> vertices(6);
    const float p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i != 6; ++i) {
        std::copy(p[i % 3], p[i % 3] + 3, vertices[size_t(i)].pos);
        vertices[size_t(i)].norm[0] = 0;
        vertices[size_t(i)].norm[1] = 0;
        vertices[size_t(i)].norm[2] = i < 3 ? 1.f : -1.f;
        vertices[size_t(i)].uv[0] = p[i % 3][0];
        vertices[size_t(i)].uv[1] = p[i % 3][1];
    }
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    file.chunk(ogf4_chunk_texture, ogf_texture_payload("wood\\board", "default"));
    file.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, vertices));
    // The second triangle, 3 5 4, visits corners 0 2 1, the opposite winding of the first, so the
    // two cover the same area and face away from each other.
    file.chunk(ogf4_chunk_indices, ogf4_indices_payload({0, 1, 2, 3, 5, 4}));
    ASSERT_TRUE(dir.write("board.ogf", file.bytes()));
    run_result r = brakka({"convert", "board.ogf", "-o", "board.object", "--through-host"});
    ASSERT_EQ(r.status, 0) << r.err;
    xr_object object;
    ASSERT_TRUE(object.load_object(dir.file("board.object").c_str()));
    ASSERT_EQ(object.meshes().size(), 1u);
    // Two triangles become one face and six vertices three points; the side that was dropped
    // survives only as the surface's two_sided flag.
    EXPECT_EQ(object.meshes()[0]->faces().size(), 1u);
    EXPECT_EQ(object.meshes()[0]->points().size(), 3u);
    ASSERT_EQ(object.surfaces().size(), 1u);
    EXPECT_TRUE(object.surfaces()[0]->two_sided());
    EXPECT_EQ(object.surfaces()[0]->texture(), "wood\\board.dds");
    EXPECT_EQ(object_file_bytes(object), bytes_of("board.object"));
}

// An animation of 40 frames on a game model's skeleton, out as .skl and in again.
TEST_F(convert_cli, a_motion_of_forty_frames_survives_import_and_export)
{
    ASSERT_TRUE(dir.write("actor.ogf", sample_ogf4_skinned()));
    std::unique_ptr<xr_ogf> ogf = load_ogf(dir.file("actor.ogf").c_str());
    ASSERT_NE(ogf, nullptr);
    xr_skl_motion motion;
    motion.name() = "wave";
    // Keys run from frame 0 to 39 at 30 frames a second, the last at 1.3 s, so the end is one past
    // the last key.
    motion.frame_end() = 40;
    const xr_bone& spine = *ogf->bones()[1];
    auto bm = std::make_unique<xr_bone_motion>(spine.name());
    for (int k = 0; k != 40; ++k) {
        const float t = float(k) / 30.f;
        // Envelopes 0 to 2 start from the bone's bind offset. By frame 39 x has moved by 0.39 and
        // z by -0.195, while envelope 4 has gone from 0.3 through zero to -0.09. Envelopes 1 and 5
        // stay constant, so moving and still channels are both covered.
        bm->envelope(0).insert_key(t, spine.bind_offset().x + 0.01f * float(k));
        bm->envelope(1).insert_key(t, spine.bind_offset().y);
        bm->envelope(2).insert_key(t, spine.bind_offset().z - 0.005f * float(k));
        bm->envelope(3).insert_key(t, 0.02f * float(k));
        bm->envelope(4).insert_key(t, 0.3f - 0.01f * float(k));
        bm->envelope(5).insert_key(t, 0.1f);
    }
    // The move empties bm, so the expected curves are later taken from the motion itself.
    motion.bone_motions().push_back(std::move(bm));
    ASSERT_TRUE(motion.save_skl(dir.file("wave.skl").c_str()));

    run_result r = brakka({"convert", "actor.ogf", "wave.skl", "-o", "back.skl", "--no"});
    ASSERT_EQ(r.status, 0) << r.err;
    xr_skl_motion back;
    ASSERT_TRUE(back.load_skl(dir.file("back.skl").c_str()));
    EXPECT_EQ(back.frame_end(), 40);
    // Looked up by name, so the result may list its bones in another order or hold more of them.
    const xr_bone_motion* got = back.find_bone_motion(spine.name());
    ASSERT_NE(got, nullptr);
    const xr_bone_motion& want = *motion.bone_motions()[0];
    for (int k = 0; k != 40; ++k) {
        const float t = float(k) / 30.f;
        for (size_t e = 0; e != xr_bone_motion::envelope_count; ++e) {
            SCOPED_TRACE(testing::Message() << "frame " << k << " envelope " << e);
            // Curves are compared by their value at each frame, not key by key, so an output with
            // fewer keys passes as long as it evaluates within 2e-6.
            EXPECT_NEAR(got->envelope(e).evaluate(t), want.envelope(e).evaluate(t), 2e-6f);
        }
    }
}

TEST_F(convert_cli, a_failed_import_writes_nothing)
{
    ASSERT_TRUE(dir.write("broken.ogf", std::string("not a model")));
    // The output exists beforehand with known text, so the last check can tell an untouched file
    // from one emptied or replaced, even with --yes given.
    ASSERT_TRUE(dir.write("out.object", std::string("previous")));
    run_result r = brakka({"convert", "broken.ogf", "-o", "out.object", "--yes", "--through-host"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not written, since an import failed"), std::string::npos) << r.err;
    EXPECT_EQ(read_text_file(dir.file("out.object")), "previous");
}

}  // namespace
