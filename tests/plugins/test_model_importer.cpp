// The importer's conversions, run on an in-memory host model.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "ms3d_host_names.h"
#include "ms3d_ogf_import.h"
#include "ms_model.h"
#include "xr_object.h"
#include "xr_skl_motion.h"

using namespace brakka;

namespace {

struct host_model {
    host::model data;
    msModel* handle() { return host::to_handle(&data); }
};

std::unique_ptr<xr_surface> make_surface(const char* name, const char* texture, bool two_sided)
{
    auto s = std::make_unique<xr_surface>(false);
    s->name() = name;
    s->texture() = texture;
    s->eshader() = "models\\model";
    s->cshader() = "default";
    s->gamemtl() = "wood";
    s->set_two_sided(two_sided);
    return s;
}

void add_mesh_with_groups(xr_object& object, size_t groups)
{
    auto mesh = std::make_unique<xr_mesh>();
    for (size_t i = 0; i != groups; ++i) {
        auto map = std::make_unique<xr_surfmap>();
        map->surface = object.surfaces().front().get();
        mesh->surfmaps().push_back(std::move(map));
    }
    object.meshes().push_back(std::move(mesh));
}

host::bone& add_bone(host_model& m, const char* name, host::vec3 position, host::vec3 rotation)
{
    host::bone& b = m.data.bones.emplace_back();
    b.name = name;
    b.position = position;
    b.rotation = rotation;
    return b;
}

// A bone motion whose six envelopes hold one constant value each (engine order: x, y, z, h, p, b).
std::unique_ptr<xr_bone_motion> still_motion(const char* bone, const float (&values)[6])
{
    auto bm = std::make_unique<xr_bone_motion>(bone);
    for (size_t i = 0; i != 6; ++i)
        bm->envelope(i).insert_key(0, values[i]);
    return bm;
}

}  // namespace

TEST(import_object, surfaces_become_materials_and_groups_empty_meshes)
{
    xr_object object;
    object.surfaces().push_back(make_surface("body", "act\\act_stalker_1", false));
    object.surfaces().push_back(make_surface("glass", "glass\\glass_1", true));
    add_mesh_with_groups(object, 3);
    add_mesh_with_groups(object, 1);

    host_model m;
    m.data.materials.emplace_back().name = "already there";
    model_importer importer(m.handle());
    ASSERT_EQ(importer.import_object(object), 0);

    ASSERT_EQ(m.data.materials.size(), 3u);
    EXPECT_EQ(m.data.materials[1].name, "body");
    EXPECT_EQ(m.data.materials[1].diffuse_texture, "act\\act_stalker_1");
    EXPECT_EQ(m.data.materials[1].comment, "eshader = models\\model\ncshader = default\ngamemtl = wood\n");
    EXPECT_EQ(m.data.materials[2].comment,
              "eshader = models\\model\ncshader = default\ngamemtl = wood\ntwo_sided = true");
    ASSERT_EQ(m.data.meshes.size(), 4u);
    for (const host::mesh& mesh : m.data.meshes) {
        EXPECT_TRUE(mesh.name.empty());
        EXPECT_EQ(mesh.material, -1);
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(mesh.triangles.empty());
    }
}

TEST(import_object, object_without_meshes_gives_the_surface_result)
{
    xr_object object;
    host_model m;
    EXPECT_EQ(model_importer(m.handle()).import_object(object), 0);
    EXPECT_TRUE(m.data.materials.empty());
    object.surfaces().push_back(make_surface("a", "a", false));
    EXPECT_EQ(model_importer(m.handle()).import_object(object), 0);
    EXPECT_EQ(m.data.materials.size(), 1u);
}

TEST(import_skl, still_bone_at_its_rest_pose_gets_one_zero_key_of_each_kind)
{
    host_model m;
    // The host rest rotation about x turns the opposite way to the engine's pitch.
    add_bone(m, "spine", {1, 2, 3}, {0.3f, 0, 0});
    xr_skl_motion motion;
    motion.name() = "idle";
    motion.frame_start() = 0;
    motion.frame_end() = 30;
    motion.bone_motions().push_back(still_motion("spine", {1, 2, -3, 0, -0.3f, 0}));

    ASSERT_EQ(model_importer(m.handle()).import_skl(motion), 0);
    EXPECT_EQ(m.data.total_frames, 30);
    EXPECT_EQ(m.data.current_frame, 0);
    const host::bone& b = m.data.bones[0];
    ASSERT_EQ(b.position_keys.size(), 1u);
    ASSERT_EQ(b.rotation_keys.size(), 1u);
    EXPECT_EQ(b.position_keys[0].fTime, 1.0f);
    EXPECT_EQ(b.rotation_keys[0].fTime, 1.0f);
    for (int i = 0; i != 3; ++i) {
        EXPECT_NEAR(b.position_keys[0].Position[i], 0, 1e-6);
        EXPECT_NEAR(b.rotation_keys[0].Rotation[i], 0, 1e-6);
    }
}

TEST(import_skl, a_bone_of_a_40_character_name_takes_its_keys_and_reads_back_terminated)
{
    // The host copies at most the 32 characters asked for and leaves a name that fills them
    // unterminated; the plug-ins' read ends it there.
    const std::string name = "bip01_l_forearm_twist_helper_bone_number";
    ASSERT_EQ(name.size(), 40u);
    struct name_case {
        std::string name;
        std::string read;
    };
    const name_case cases[] = {
        {name, name.substr(0, 32)},
        {name.substr(0, 32), name.substr(0, 32)},
        {name.substr(0, 31), name.substr(0, 31)},
        {"", ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name.size());
        host_model m;
        add_bone(m, "root", {0, 0, 0}, {0, 0, 0});
        add_bone(m, c.name.c_str(), {0, 1, 0}, {0, 0, 0}).parent = c.name;
        xr_skl_motion motion;
        motion.frame_end() = 2;
        motion.bone_motions().push_back(still_motion(c.name.c_str(), {1, 0, 0, 0, 0, 0}));
        ASSERT_EQ(model_importer(m.handle()).import_skl(motion), 0);
        EXPECT_TRUE(m.data.bones[0].position_keys.empty());
        EXPECT_EQ(m.data.bones[1].position_keys.size(), 1u);

        msBone* bone = msModel_GetBoneAt(m.handle(), msModel_FindBoneByName(m.handle(), c.name.c_str()));
        ASSERT_NE(bone, nullptr);
        EXPECT_EQ(ms3d_read_name<ms3d_name_size>(msBone_GetName, bone), c.read);
        EXPECT_EQ(ms3d_read_name<ms3d_name_size>(msBone_GetParentName, bone), c.read);
        // The host keeps the whole name; only the copy is cut.
        EXPECT_EQ(m.data.bones[1].name, c.name);
    }
    // A host that copies nothing leaves an empty name, not the buffer's garbage.
    EXPECT_EQ(ms3d_read_name<ms3d_name_size>(
                  +[](msBone*, char*, int) {}, static_cast<msBone*>(nullptr)),
              "");
}

TEST(import_skl, moving_bone_gets_a_key_per_frame_numbered_from_one)
{
    host_model m;
    add_bone(m, "root", {0, 0, 0}, {0, 0, 0});
    xr_skl_motion motion;
    motion.frame_start() = 10;
    motion.frame_end() = 40;
    auto bm = std::make_unique<xr_bone_motion>("root");
    // x runs linearly from 0 at t = 0 to 4 at t = 2 s.
    xr_key k0, k1;
    k0.time = 0;
    k0.value = 0;
    k0.shape = shape_linear;
    k1 = k0;
    k1.time = 2;
    k1.value = 4;
    bm->envelope(0).keys() = {k0, k1};
    motion.bone_motions().push_back(std::move(bm));

    ASSERT_EQ(model_importer(m.handle()).import_skl(motion), 0);
    // The key at 2 s lies past the end frame, so the end frame is sampled too: frames 10 to 40.
    EXPECT_EQ(m.data.total_frames, 31);
    const host::bone& b = m.data.bones[0];
    ASSERT_EQ(b.position_keys.size(), 31u);
    EXPECT_EQ(b.rotation_keys.size(), 1u);
    // Key 1 samples frame 10, that is t = 1/3 s, where x = 2/3.
    EXPECT_EQ(b.position_keys[0].fTime, 1.0f);
    EXPECT_NEAR(b.position_keys[0].Position[0], 2.0 / 3.0, 1e-5);
    EXPECT_EQ(b.position_keys[29].fTime, 30.0f);
    EXPECT_NEAR(b.position_keys[29].Position[0], 2.0 * 39 / 30, 1e-5);
    EXPECT_EQ(b.position_keys[30].fTime, 31.0f);
    EXPECT_NEAR(b.position_keys[30].Position[0], 2.0 * 40 / 30, 1e-5);
}

// Other tools end a motion's range at the frame of its last key; the exporter ends it one frame
// after its last key. Both come in with every keyed pose.
TEST(import_skl, a_range_that_ends_on_its_last_key_samples_the_end_frame)
{
    struct range_case {
        const char* what;
        s32 end;
        f32 last_key_time;
        int frames;
    };
    const range_case cases[] = {
        {"another tool's: frames 0 to 10, the only movement at frame 10", 10, 10.0f / 30.0f, 11},
        {"the exporter's: 10 frames, the last key at frame 9", 10, f32(9) / 30.0f, 10},
        {"a range that ends before it starts", -5, 0.0f, -5},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        host_model m;
        add_bone(m, "Bone", {0, 0, 0}, {0, 0, 0});
        xr_skl_motion motion;
        motion.frame_end() = c.end;
        auto bm = std::make_unique<xr_bone_motion>("Bone");
        xr_key still, moved;
        still.shape = shape_stepped;
        still.time = 0;
        still.value = 0;
        moved = still;
        moved.time = c.last_key_time;
        moved.value = 1;
        bm->envelope(0).keys() = {still, moved};
        motion.bone_motions().push_back(std::move(bm));
        ASSERT_EQ(model_importer(m.handle()).import_skl(motion), 0);
        EXPECT_EQ(m.data.total_frames, c.frames);
        const host::bone& b = m.data.bones[0];
        if (c.frames <= 0) {
            EXPECT_TRUE(b.position_keys.empty());
            continue;
        }
        // Whatever the range, the last key's pose arrives on its own frame.
        ASSERT_EQ(b.position_keys.size(), 2u);
        const int last_frame = int(std::lround(c.last_key_time * 30));
        EXPECT_EQ(b.position_keys[1].fTime, f32(std::min(last_frame, c.frames - 1) + 1));
        EXPECT_EQ(b.position_keys[1].Position[0], 1.0f);
    }
}

TEST(import_skl, engine_z_and_bank_are_mirrored)
{
    host_model m;
    add_bone(m, "root", {0, 0, 0}, {0, 0, 0});
    xr_skl_motion motion;
    motion.frame_end() = 1;
    motion.bone_motions().push_back(still_motion("root", {0, 0, 2, 0, 0, 0.25f}));
    ASSERT_EQ(model_importer(m.handle()).import_skl(motion), 0);
    const host::bone& b = m.data.bones[0];
    EXPECT_NEAR(b.position_keys[0].Position[2], -2, 1e-6);
    // The pose is built with bank -b, and the host's z angle turns the other way round, so a
    // bank of 0.25 arrives as the host angle 0.25.
    EXPECT_NEAR(b.rotation_keys[0].Rotation[2], 0.25, 1e-6);
    EXPECT_NEAR(b.rotation_keys[0].Rotation[0], 0, 1e-6);
    EXPECT_NEAR(b.rotation_keys[0].Rotation[1], 0, 1e-6);
}

TEST(import_skl, missing_bone_adds_nothing)
{
    host_model m;
    add_bone(m, "root", {0, 0, 0}, {0, 0, 0});
    m.data.total_frames = 7;
    xr_skl_motion motion;
    motion.frame_end() = 5;
    motion.bone_motions().push_back(still_motion("root", {1, 0, 0, 0, 0, 0}));
    motion.bone_motions().push_back(still_motion("no such bone", {1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(model_importer(m.handle()).import_skl(motion), -1);
    EXPECT_TRUE(m.data.bones[0].position_keys.empty());
    EXPECT_TRUE(m.data.bones[0].rotation_keys.empty());
    EXPECT_EQ(m.data.total_frames, 7);
}

TEST(import_skl, a_failure_says_which_bone_is_missing_or_that_there_is_no_skeleton)
{
    struct {
        std::vector<const char*> host_bones;
        const char* failure;
    } cases[] = {
        {{"root"}, "the model has no bone named no such bone"},
        {{}, "there is no skeleton to put the motion on: import a model with bones first (--into DOC)"},
        {{"root", "no such bone"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        host_model m;
        for (const char* name : c.host_bones)
            add_bone(m, name, {0, 0, 0}, {0, 0, 0});
        xr_skl_motion motion;
        motion.frame_end() = 2;
        motion.bone_motions().push_back(still_motion("root", {1, 0, 0, 0, 0, 0}));
        motion.bone_motions().push_back(still_motion("no such bone", {1, 0, 0, 0, 0, 0}));
        model_importer importer(m.handle());
        EXPECT_EQ(importer.import_skl(motion), *c.failure ? -1 : 0);
        EXPECT_EQ(importer.failure(), c.failure);
    }
}

TEST(import_skl, empty_and_absurd_frame_ranges)
{
    host_model m;
    add_bone(m, "root", {0, 0, 0}, {0, 0, 0});
    xr_skl_motion motion;
    motion.frame_start() = 5;
    motion.frame_end() = 3;
    motion.bone_motions().push_back(still_motion("root", {1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(model_importer(m.handle()).import_skl(motion), 0);
    EXPECT_EQ(m.data.total_frames, -2);
    EXPECT_TRUE(m.data.bones[0].position_keys.empty());

    // Differences beyond the host's int are clamped to it and stay non-positive.
    struct range_case {
        s32 first, end;
        int total;
    };
    const range_case ranges[] = {
        {INT32_MAX, INT32_MIN, INT_MIN},  // the difference, -4294967295, is clamped
        {INT32_MAX, -2, INT_MIN},         // one below the range
        {INT32_MAX, -1, INT_MIN},         // at its end
        {INT32_MAX - 1, -1, -INT_MAX},   {INT32_MAX, INT32_MAX, 0},
    };
    for (const range_case& c : ranges) {
        SCOPED_TRACE(c.first);
        motion.frame_start() = c.first;
        motion.frame_end() = c.end;
        EXPECT_EQ(model_importer(m.handle()).import_skl(motion), 0);
        EXPECT_EQ(m.data.total_frames, c.total);
        EXPECT_TRUE(m.data.bones[0].position_keys.empty());
    }
    m.data.total_frames = -2;

    // A broken frame range in a file must fail at once instead of sampling for hours.
    motion.frame_start() = 0;
    motion.frame_end() = 0x7fffffff;
    EXPECT_EQ(model_importer(m.handle()).import_skl(motion), -1);
    EXPECT_TRUE(m.data.bones[0].position_keys.empty());
    EXPECT_EQ(m.data.total_frames, -2);
}
