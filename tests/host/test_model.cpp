// The host model as the host program sees it: copy, walk, compare.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "ms_model.h"
#include "ms_model_lib.h"

using namespace brakka::host;

namespace {

// The handle is the record's own address under the host's type, so a call made through it changes
// the mesh in place. It is good only while the mesh stays where it is.
msMesh* handle(mesh& m)
{
    return reinterpret_cast<msMesh*>(&m);
}
// Same cast for a triangle, which lets a test edit one triangle of a chosen model through the host
// calls.
msTriangleEx* handle(triangle& t)
{
    return reinterpret_cast<msTriangleEx*>(&t);
}

// A small model made through the host calls, as an importer makes it.
model imported()
{
    // Every handle below points into this local, and none is used after it is returned.
    model result;
    msModel* m = to_handle(&result);
    msModel_SetComment(m, "user data");
    msModel_SetTotalFrames(m, 30);
    msMaterial_SetName(msModel_GetMaterialAt(m, msModel_AddMaterial(m)), "material00");
    // The add call gives back the index that the get call needs. No mesh is added later, so this
    // handle serves for the rest of the function.
    msMesh* me = msModel_GetMeshAt(m, msModel_AddMesh(m));
    msMesh_SetMaterialIndex(me, 0);
    // Gives positions (0, 2, -3), (1, 2, -3) and (2, 2, -3). Each temporary vec3 lives until its
    // call ends.
    for (int i = 0; i < 3; ++i) {
        msVertex* v = msMesh_GetVertexAt(me, msMesh_AddVertex(me));
        msVertex_SetVertex(v, vec3{float(i), 2, -3}.data());
    }
    msTriangleEx* t = msMesh_GetTriangleExAt(me, msMesh_AddTriangle(me));
    const uint16_t corners[3] = {2, 1, 0};
    // The index call takes the plain triangle type, so the extended handle is cast; both name the
    // same record.
    msTriangle_SetVertexIndices(reinterpret_cast<msTriangle*>(t), corners);
    // Three equal normals are still stored as three entries, so the corners end up with indices 0,
    // 1 and 2.
    for (int c = 0; c < 3; ++c)
        msTriangleEx_SetNormal(t, c, vec3{0, 0, 1}.data());
    msBone* b = msModel_GetBoneAt(m, msModel_AddBone(m));
    msBone_SetName(b, "bip01");
    msBone_AddPositionKey(b, 1, vec3{1, 2, 3}.data());
    msBone_AddRotationKey(b, 1, vec3{0.1f, 0.2f, 0.3f}.data());
    return result;
}

TEST(model, a_copy_compares_equal_and_owns_its_triangles)
{
    model original = imported();
    model copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_TRUE(same_bits(copy, original));

    // A corner normal set on the copy goes to the copy's own list.
    msTriangleEx_SetNormal(handle(copy.meshes[0].triangles[0]), 1, vec3{0, 1, 0}.data());
    // Setting corner 1 appends a normal instead of overwriting entry 1: the copy's list grows from
    // 3 to 4 and its corner moves from index 1 to 3. Had the copied triangle still named the
    // original's mesh as owner, the new entry would have landed there.
    EXPECT_EQ(copy.meshes[0].normals.size(), 4u);
    EXPECT_EQ(original.meshes[0].normals.size(), 3u);
    EXPECT_EQ(copy.meshes[0].triangles[0].normals[1], 3);
    EXPECT_EQ(original.meshes[0].triangles[0].normals[1], 1);
    EXPECT_NE(copy, original);

    // So does one set on a model assigned over another.
    model assigned = imported();
    // A second mesh makes the target larger than the source, so the assignment has to replace
    // existing content and drop the surplus.
    assigned.meshes.emplace_back();
    assigned = original;
    msTriangleEx_SetNormal(handle(assigned.meshes[0].triangles[0]), 2, vec3{1, 0, 0}.data());
    EXPECT_EQ(assigned.meshes[0].normals.size(), 4u);
    EXPECT_EQ(original.meshes[0].normals.size(), 3u);

    // And one on a model moved elsewhere.
    model moved = std::move(assigned);
    // The 4 normals came along with the move, and this call appends the fifth.
    msTriangleEx_SetNormal(handle(moved.meshes[0].triangles[0]), 0, vec3{1, 0, 0}.data());
    EXPECT_EQ(moved.meshes[0].normals.size(), 5u);
}

TEST(model, a_mesh_copied_on_its_own_owns_its_triangles)
{
    model original = imported();
    mesh copy = original.meshes[0];
    EXPECT_EQ(copy, original.meshes[0]);
    // The owner is a plain pointer back to the mesh, so copying has to redirect it to the new
    // mesh's address.
    EXPECT_EQ(copy.triangles[0].owner, &copy);
    mesh assigned;
    assigned = original.meshes[0];
    EXPECT_EQ(assigned.triangles[0].owner, &assigned);
    triangle& added = copy.add_triangle();
    EXPECT_EQ(added.owner, &copy);
    // One triangle came with the copy and one was added.
    EXPECT_EQ(msMesh_GetTriangleCount(handle(copy)), 2);
}

TEST(model, walking_the_records_sees_what_the_calls_set)
{
    model m = imported();
    ASSERT_EQ(m.meshes.size(), 1u);
    const mesh& me = m.meshes[0];
    EXPECT_EQ(me.material, 0);
    EXPECT_EQ(me.vertices[2].position, (vec3{2, 2, -3}));
    // The import sets only positions, so -1 is what a new vertex starts with.
    EXPECT_EQ(me.vertices[2].bone, -1);
    EXPECT_EQ(me.triangles[0].vertices, (std::array<uint16_t, 3>{2, 1, 0}));
    EXPECT_EQ(me.triangles[0].normals, (std::array<uint16_t, 3>{0, 1, 2}));
    EXPECT_EQ(me.triangles[0].corner_normal(1), (vec3{0, 0, 1}));
    ASSERT_EQ(m.bones.size(), 1u);
    EXPECT_EQ(m.bones[0].position_keys.size(), 1u);
    EXPECT_EQ(m.bones[0].rotation_keys[0].Rotation[2], 0.3f);
    EXPECT_EQ(m.total_frames, 30);
}

// Each change of one value, and whether == and same_bits tell it apart.
TEST(model, comparison_sees_every_field)
{
    const float nan = std::bit_cast<float>(0x7fc00000u);
    const float other_nan = std::bit_cast<float>(0x7fc00001u);
    struct change {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*apply)(model&);
        bool equal;      // by value
        bool same_bits;  // bit for bit
    };
    const change changes[] = {
        {"nothing", [](model&) {}, true, true},
        {"comment", [](model& m) { m.comment += "!"; }, false, false},
        {"current frame", [](model& m) { m.current_frame = 2; }, false, false},
        {"material name", [](model& m) { m.materials[0].name = "x"; }, false, false},
        {"mesh material", [](model& m) { m.meshes[0].material = -1; }, false, false},
        {"vertex bone", [](model& m) { m.meshes[0].vertices[0].bone = 2; }, false, false},
        {"vertex weight", [](model& m) { m.meshes[0].vertices[0].weights[2] = 1; }, false, false},
        {"normal", [](model& m) { m.meshes[0].normals[1][0] = 0.5f; }, false, false},
        {"triangle normal index", [](model& m) { m.meshes[0].triangles[0].normals[0] = 1; }, false, false},
        {"smoothing group", [](model& m) { m.meshes[0].triangles[0].smoothing_group = 1; }, false, false},
        {"corner texcoord", [](model& m) { m.meshes[0].triangles[0].texcoords[2][1] = 1; }, false, false},
        {"bone parent", [](model& m) { m.bones[0].parent = "root"; }, false, false},
        {"key frame", [](model& m) { m.bones[0].position_keys[0].fTime = 2; }, false, false},
        {"key value", [](model& m) { m.bones[0].rotation_keys[0].Rotation[0] = 0; }, false, false},
        {"one key more", [](model& m) { m.bones[0].rotation_keys.push_back({}); }, false, false},
        {"-0 for 0", [](model& m) { m.meshes[0].vertices[0].position[0] = -0.0f; }, true, false},
        {"-0 for 0 in a bone",
         [](model& m) {
             m.bones[0].position = {0, -0.0f, 0};
         },
         true, false},
        // Corners kept in the owner's list are kept on their own first, as before any edit of
        // what they name.
        {"the owner",
         [](model& m) {
             // The order matters: the corner values are reached through the owner, so they must be
             // kept before the pointer is cleared. Both comparisons then ignore the pointer
             // itself.
             m.meshes[0].triangles[0].keep_corners();
             m.meshes[0].triangles[0].owner = nullptr;
         },
         true, true},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        // Both models are built anew for each row, so changes never add up.
        model a = imported();
        model b = imported();
        c.apply(b);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(same_bits(a, b), c.same_bits);
    }

    // A NaN is never equal by value, but is the same bits as itself.
    model a = imported();
    // Set before the copy, so both models hold the same NaN pattern.
    a.bones[0].position[1] = nan;
    model b = a;
    EXPECT_NE(a, b);
    EXPECT_TRUE(same_bits(a, b));
    // Differs from the first NaN in its lowest bit only.
    b.bones[0].position[1] = other_nan;
    EXPECT_FALSE(same_bits(a, b));
    // Puts the first pattern back, leaving the signed zero in the key time as the sole difference.
    // Otherwise the NaNs alone would make the last check pass.
    b.bones[0].position[1] = nan;
    b.bones[0].rotation_keys[0].fTime = -0.0f;
    a.bones[0].rotation_keys[0].fTime = 0.0f;
    EXPECT_FALSE(same_bits(a, b));
}

}  // namespace
