// The host calls, made as the plug-ins make them: through handles, one call at a time.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ms_model.h"
#include "ms_model_lib.h"

using namespace brakka::host;

namespace {

struct model_deleter {
    void operator()(msModel* m) const { msModel_Destroy(m); }
};
using model_ptr = std::unique_ptr<msModel, model_deleter>;

// The model_ptr owns the model, so it is destroyed also when an ASSERT leaves the test early.
// Mesh, bone and other handles taken from it are not owned by the test and must not be used after
// that.
model_ptr new_model()
{
    return model_ptr(msModel_Create());
}

// Comparing patterns tells -0 from 0 and lets a NaN match itself, which == on floats does not.
uint32_t bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

TEST(model_lib, create_gives_an_empty_model)
{
    model_ptr m = new_model();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(msModel_GetMeshCount(m.get()), 0);
    EXPECT_EQ(msModel_GetMaterialCount(m.get()), 0);
    EXPECT_EQ(msModel_GetBoneCount(m.get()), 0);
    EXPECT_EQ(msModel_GetTotalFrames(m.get()), 0);
    EXPECT_EQ(msModel_GetFrame(m.get()), 0);
    EXPECT_EQ(msModel_GetComment(m.get(), nullptr, 0), 0);
    // from_handle gives the model behind the handle, so it can be compared as a whole with a
    // default one, beside what the getters report.
    EXPECT_EQ(*from_handle(m.get()), model());
}

TEST(model_lib, add_returns_the_new_index_and_getters_refuse_out_of_range)
{
    model_ptr m = new_model();
    // One row of checks for meshes, materials and bones alike. The three "at" calls return
    // different handle types, so lambdas turn them into void*; add and count already share a
    // signature and go in directly.
    struct list {
        const char* what;
        int (*add)(msModel*);
        int (*count)(msModel*);
        void* (*at)(msModel*, int);
    };
    const list lists[] = {
        {"mesh", msModel_AddMesh, msModel_GetMeshCount,
         [](msModel* h, int i) -> void* { return msModel_GetMeshAt(h, i); }},
        {"material", msModel_AddMaterial, msModel_GetMaterialCount,
         [](msModel* h, int i) -> void* { return msModel_GetMaterialAt(h, i); }},
        {"bone", msModel_AddBone, msModel_GetBoneCount,
         [](msModel* h, int i) -> void* { return msModel_GetBoneAt(h, i); }},
    };
    // The rows share one model, but each works on its own list, so each begins at index 0. The
    // order inside matters: position 0 is asked for before the first add, position 3 after the
    // third.
    for (const list& l : lists) {
        SCOPED_TRACE(l.what);
        EXPECT_EQ(l.at(m.get(), 0), nullptr);
        EXPECT_EQ(l.add(m.get()), 0);
        EXPECT_EQ(l.add(m.get()), 1);
        EXPECT_EQ(l.add(m.get()), 2);
        EXPECT_EQ(l.count(m.get()), 3);
        EXPECT_NE(l.at(m.get(), 0), nullptr);
        EXPECT_NE(l.at(m.get(), 2), nullptr);
        EXPECT_NE(l.at(m.get(), 0), l.at(m.get(), 1));
        EXPECT_EQ(l.at(m.get(), 3), nullptr);
        EXPECT_EQ(l.at(m.get(), -1), nullptr);
        EXPECT_EQ(l.at(m.get(), std::numeric_limits<int>::min()), nullptr);
        EXPECT_EQ(l.at(nullptr, 0), nullptr);
        EXPECT_EQ(l.add(nullptr), -1);
        EXPECT_EQ(l.count(nullptr), 0);
    }

    msMesh* mesh = msModel_GetMeshAt(m.get(), 0);
    EXPECT_EQ(msMesh_AddVertex(mesh), 0);
    EXPECT_EQ(msMesh_AddVertex(mesh), 1);
    EXPECT_EQ(msMesh_GetVertexCount(mesh), 2);
    EXPECT_NE(msMesh_GetVertexAt(mesh, 1), nullptr);
    EXPECT_EQ(msMesh_GetVertexAt(mesh, 2), nullptr);
    EXPECT_EQ(msMesh_GetVertexExAt(mesh, -1), nullptr);
    // The plain and the extended handle name the same vertex.
    EXPECT_EQ(static_cast<void*>(msMesh_GetVertexAt(mesh, 1)), static_cast<void*>(msMesh_GetVertexExAt(mesh, 1)));
    EXPECT_EQ(msMesh_AddTriangle(mesh), 0);
    EXPECT_EQ(msMesh_GetTriangleCount(mesh), 1);
    EXPECT_EQ(static_cast<void*>(msMesh_GetTriangleAt(mesh, 0)), static_cast<void*>(msMesh_GetTriangleExAt(mesh, 0)));
    EXPECT_EQ(msMesh_GetTriangleAt(mesh, 1), nullptr);
    EXPECT_EQ(msMesh_AddVertexNormal(mesh), 0);
    EXPECT_EQ(msMesh_GetVertexNormalCount(mesh), 1);
}

TEST(model_lib, handles_stay_valid_while_later_elements_are_added)
{
    model_ptr m = new_model();
    // Add returns an index and At turns it into a handle, so the two are nested; a failed add
    // would pass -1 on and give a null handle.
    msMesh* first_mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    msMaterial* first_material = msModel_GetMaterialAt(m.get(), msModel_AddMaterial(m.get()));
    msBone* first_bone = msModel_GetBoneAt(m.get(), msModel_AddBone(m.get()));
    msVertex* first_vertex = msMesh_GetVertexAt(first_mesh, msMesh_AddVertex(first_mesh));
    msTriangle* first_triangle = msMesh_GetTriangleAt(first_mesh, msMesh_AddTriangle(first_mesh));
    msPositionKey* first_key =
        msBone_GetPositionKeyAt(first_bone, msBone_AddPositionKey(first_bone, 1, vec3{1, 2, 3}.data()));
    // Enough additions to make a contiguous array reallocate many times; if elements moved, the
    // handles taken above would dangle. The vertices, triangles and keys go to the first mesh and
    // bone, so their lists grow as well.
    for (int i = 0; i < 5000; ++i) {
        msModel_AddMesh(m.get());
        msModel_AddMaterial(m.get());
        msModel_AddBone(m.get());
        msMesh_AddVertex(first_mesh);
        msMesh_AddTriangle(first_mesh);
        msBone_AddPositionKey(first_bone, float(i), vec3{0, 0, 0}.data());
    }
    EXPECT_EQ(msModel_GetMeshAt(m.get(), 0), first_mesh);
    EXPECT_EQ(msModel_GetMaterialAt(m.get(), 0), first_material);
    EXPECT_EQ(msModel_GetBoneAt(m.get(), 0), first_bone);
    EXPECT_EQ(msMesh_GetVertexAt(first_mesh, 0), first_vertex);
    EXPECT_EQ(msMesh_GetTriangleAt(first_mesh, 0), first_triangle);
    EXPECT_EQ(msBone_GetPositionKeyAt(first_bone, 0), first_key);
    EXPECT_EQ(first_key->fTime, 1.0f);
    EXPECT_EQ(first_key->Position[2], 3.0f);

    // Writes go through the old handles and are read back by way of the model, which shows that
    // they still reach the stored elements.
    msMesh_SetName(first_mesh, "still here");
    msVertex_SetVertex(first_vertex, vec3{4, 5, 6}.data());
    EXPECT_EQ(from_handle(m.get())->meshes[0].name, "still here");
    EXPECT_EQ(from_handle(m.get())->meshes[0].vertices[0].position, (vec3{4, 5, 6}));
}

TEST(model_lib, setters_keep_copies)
{
    model_ptr m = new_model();
    msMaterial* material = msModel_GetMaterialAt(m.get(), msModel_AddMaterial(m.get()));
    msBone* bone = msModel_GetBoneAt(m.get(), msModel_AddBone(m.get()));
    // The mesh is added inside this expression and has no vertices yet, so index 0 gives null.
    msVertex* vertex = msMesh_GetVertexAt(msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get())), 0);
    EXPECT_EQ(vertex, nullptr);
    msMesh* mesh = msModel_GetMeshAt(m.get(), 0);
    vertex = msMesh_GetVertexAt(mesh, msMesh_AddVertex(mesh));

    // One text buffer and two vectors feed the setters and are then overwritten. A setter that
    // kept the pointer would show "second" or 9 afterwards.
    char text[16] = "first";
    msVec3 v = {1, 2, 3};
    msVec2 uv = {0.25f, 0.75f};
    msMaterial_SetName(material, text);
    msMaterial_SetDiffuseTexture(material, text);
    msMaterial_SetComment(material, text);
    msBone_SetName(bone, text);
    msBone_SetParentName(bone, text);
    msBone_SetComment(bone, text);
    msModel_SetComment(m.get(), text);
    msMesh_SetComment(mesh, text);
    msMesh_SetName(mesh, text);
    msBone_SetPosition(bone, v);
    msBone_SetRotation(bone, v);
    msVertex_SetVertex(vertex, v);
    msVertex_SetTexCoords(vertex, uv);
    std::strcpy(text, "second");
    v[0] = 9;
    uv[0] = 9;

    // A live reference, not a copy: the check at the end of the test sees the name cleared later.
    const model& host = *from_handle(m.get());
    EXPECT_EQ(host.materials[0].name, "first");
    EXPECT_EQ(host.materials[0].diffuse_texture, "first");
    EXPECT_EQ(host.materials[0].comment, "first");
    EXPECT_EQ(host.bones[0].name, "first");
    EXPECT_EQ(host.bones[0].parent, "first");
    EXPECT_EQ(host.bones[0].comment, "first");
    EXPECT_EQ(host.comment, "first");
    EXPECT_EQ(host.meshes[0].comment, "first");
    EXPECT_EQ(host.meshes[0].name, "first");
    EXPECT_EQ(host.bones[0].position, (vec3{1, 2, 3}));
    EXPECT_EQ(host.bones[0].rotation, (vec3{1, 2, 3}));
    EXPECT_EQ(host.meshes[0].vertices[0].position, (vec3{1, 2, 3}));
    EXPECT_EQ(host.meshes[0].vertices[0].texcoord, (vec2{0.25f, 0.75f}));

    msVec3 out{};
    msBone_GetPosition(bone, out);
    EXPECT_EQ(out[0], 1.0f);
    msBone_GetRotation(bone, out);
    EXPECT_EQ(out[2], 3.0f);
    msVertex_GetVertex(vertex, out);
    EXPECT_EQ(out[1], 2.0f);
    msVec2 uv_out{};
    msVertex_GetTexCoords(vertex, uv_out);
    EXPECT_EQ(uv_out[1], 0.75f);

    // A null text clears.
    msMaterial_SetName(material, nullptr);
    EXPECT_EQ(host.materials[0].name, "");
}

TEST(model_lib, floats_are_stored_bit_for_bit)
{
    model_ptr m = new_model();
    msBone* bone = msModel_GetBoneAt(m.get(), msModel_AddBone(m.get()));
    // The pattern is a signalling NaN: its quiet bit, 0x00400000, is clear. Arithmetic, or a
    // conversion to double and back, would typically turn it into 0x7fe12345, so the setter and
    // getter have to move the value unchanged.
    const float nan_payload = std::bit_cast<float>(0x7fa12345u);
    const msVec3 odd = {-0.0f, nan_payload, std::numeric_limits<float>::denorm_min()};
    msBone_SetPosition(bone, odd);
    msVec3 out{};
    msBone_GetPosition(bone, out);
    EXPECT_EQ(bits(out[0]), 0x80000000u);
    EXPECT_EQ(bits(out[1]), 0x7fa12345u);
    EXPECT_EQ(bits(out[2]), 1u);
}

// Names go into the caller's buffer: at most size characters, terminated when there is room.
TEST(model_lib, name_getters_copy_at_most_the_buffer_size)
{
    model_ptr m = new_model();
    msBone* bone = msModel_GetBoneAt(m.get(), msModel_AddBone(m.get()));
    msMaterial* material = msModel_GetMaterialAt(m.get(), msModel_AddMaterial(m.get()));
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    // The name calls take different handle types, so each row wraps its pair in lambdas over
    // void*. They capture nothing, which lets them convert to function pointers.
    struct getter {
        const char* what;
        void (*set)(void*, const char*);
        void (*get)(void*, char*, int);
        void* object;
    };
    const getter getters[] = {
        {"bone name", [](void* o, const char* t) { msBone_SetName(static_cast<msBone*>(o), t); },
         [](void* o, char* b, int s) { msBone_GetName(static_cast<msBone*>(o), b, s); }, bone},
        {"bone parent", [](void* o, const char* t) { msBone_SetParentName(static_cast<msBone*>(o), t); },
         [](void* o, char* b, int s) { msBone_GetParentName(static_cast<msBone*>(o), b, s); }, bone},
        {"material name", [](void* o, const char* t) { msMaterial_SetName(static_cast<msMaterial*>(o), t); },
         [](void* o, char* b, int s) { msMaterial_GetName(static_cast<msMaterial*>(o), b, s); }, material},
        {"texture", [](void* o, const char* t) { msMaterial_SetDiffuseTexture(static_cast<msMaterial*>(o), t); },
         [](void* o, char* b, int s) { msMaterial_GetDiffuseTexture(static_cast<msMaterial*>(o), b, s); }, material},
        {"mesh name", [](void* o, const char* t) { msMesh_SetName(static_cast<msMesh*>(o), t); },
         [](void* o, char* b, int s) { msMesh_GetName(static_cast<msMesh*>(o), b, s); }, mesh},
    };
    // length is that of the stored name, copied is what should land in the buffer. The terminator
    // is expected only while it fits: 31 characters leave one byte for it, 32 leave none.
    struct length_case {
        size_t length;
        size_t copied;
        bool terminated;
    };
    // With a 32-character buffer.
    const length_case cases[] = {
        {0, 0, true}, {5, 5, true}, {31, 31, true}, {32, 32, false}, {40, 32, false},
    };
    for (const getter& g : getters) {
        for (const length_case& c : cases) {
            SCOPED_TRACE(std::string(g.what) + ", length " + std::to_string(c.length));
            std::string name;
            for (size_t i = 0; i < c.length; ++i)
                name += char('a' + i % 26);
            g.set(g.object, name.c_str());
            // Eight bytes longer than the size passed to the getter; filled with '#', they show a
            // write past 32.
            char buffer[40];
            std::memset(buffer, '#', sizeof buffer);
            g.get(g.object, buffer, 32);
            EXPECT_EQ(std::string(buffer, c.copied), name.substr(0, c.copied));
            if (c.terminated)
                EXPECT_EQ(buffer[c.copied], '\0');
            else
                EXPECT_EQ(buffer[32], '#') << "wrote past the buffer";
            // Nothing after the copy may change, inside the 32 bytes either. With length 5, bytes
            // 0 to 4 are the name, byte 5 is the terminator, and 6 to 39 must still be '#'; a
            // getter that padded with zeros as strncpy does would fail.
            for (size_t i = c.copied + (c.terminated ? 1 : 0); i < sizeof buffer; ++i)
                ASSERT_EQ(buffer[i], '#') << "byte " << i;
        }
        // Size 0 and no buffer are ignored; the stored name is whole whatever was read.
        char untouched = '#';
        g.get(g.object, &untouched, 0);
        g.get(g.object, nullptr, 32);
        EXPECT_EQ(untouched, '#');
    }
    // The last case stored 40 characters while the getter handed out 32, so the limit belongs to
    // the reading, not to the stored name.
    EXPECT_EQ(from_handle(m.get())->bones[0].name.size(), 40u);
}

// Comments: with no buffer the length without terminator; otherwise at most size characters,
// the caller terminating.
TEST(model_lib, comments_use_the_two_call_protocol)
{
    model_ptr m = new_model();
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    msMaterial* material = msModel_GetMaterialAt(m.get(), msModel_AddMaterial(m.get()));
    msBone* bone = msModel_GetBoneAt(m.get(), msModel_AddBone(m.get()));
    struct commented {
        const char* what;
        void (*set)(void*, const char*);
        int (*get)(void*, char*, int);
        void* object;
    };
    const commented all[] = {
        {"model", [](void* o, const char* t) { msModel_SetComment(static_cast<msModel*>(o), t); },
         [](void* o, char* b, int s) { return msModel_GetComment(static_cast<msModel*>(o), b, s); }, m.get()},
        {"mesh", [](void* o, const char* t) { msMesh_SetComment(static_cast<msMesh*>(o), t); },
         [](void* o, char* b, int s) { return msMesh_GetComment(static_cast<msMesh*>(o), b, s); }, mesh},
        {"material", [](void* o, const char* t) { msMaterial_SetComment(static_cast<msMaterial*>(o), t); },
         [](void* o, char* b, int s) { return msMaterial_GetComment(static_cast<msMaterial*>(o), b, s); }, material},
        {"bone", [](void* o, const char* t) { msBone_SetComment(static_cast<msBone*>(o), t); },
         [](void* o, char* b, int s) { return msBone_GetComment(static_cast<msBone*>(o), b, s); }, bone},
    };
    // 59 bytes with a line break, backslashes and a percent sign: the comment must come back as
    // plain bytes, never treated as a format string.
    const std::string text = "texture = act\\act_stalker_1.dds\r\nshader = models\\model 100%";
    for (const commented& c : all) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.get(c.object, nullptr, 0), 0);
        c.set(c.object, text.c_str());
        int length = c.get(c.object, nullptr, 0);
        ASSERT_EQ(length, int(text.size()));

        // As the plug-ins read: length + 1 bytes, terminated after the reported length.
        std::vector<char> buffer(size_t(length) + 2, '#');
        // The size passed is 60 for 59 characters, so there would be room for a terminator; none
        // is written, and the return value is the number of characters copied. This differs from
        // the name getters, which do terminate when they can.
        EXPECT_EQ(c.get(c.object, buffer.data(), length + 1), length);
        EXPECT_EQ(std::string(buffer.data(), size_t(length)), text);
        EXPECT_EQ(buffer[size_t(length)], '#') << "the caller terminates";

        // A short buffer gets its size and not a byte more.
        std::vector<char> short_buffer(12, '#');
        // The return is what was copied, 10, not the full 59; a caller that wants the full length
        // has to ask with a null buffer.
        EXPECT_EQ(c.get(c.object, short_buffer.data(), 10), 10);
        EXPECT_EQ(std::string(short_buffer.data(), 10), text.substr(0, 10));
        EXPECT_EQ(short_buffer[10], '#');

        char untouched = '#';
        // A buffer with size 0 copies nothing and returns 0, while a null buffer with size 0
        // returns the length: the pointer, not the size, selects the question.
        EXPECT_EQ(c.get(c.object, &untouched, 0), 0);
        EXPECT_EQ(c.get(c.object, &untouched, -5), 0);
        EXPECT_EQ(untouched, '#');
        EXPECT_EQ(c.get(nullptr, nullptr, 0), 0);
    }
}

TEST(model_lib, frames_are_kept)
{
    model_ptr m = new_model();
    // Returns the count it was given; on a null handle it returns 0, as the test of null handles
    // shows.
    EXPECT_EQ(msModel_SetTotalFrames(m.get(), 40), 40);
    msModel_SetFrame(m.get(), 7);
    EXPECT_EQ(msModel_GetTotalFrames(m.get()), 40);
    EXPECT_EQ(msModel_GetFrame(m.get()), 7);
    // A motion whose end is not above its start sets a non-positive count; it is kept as given.
    msModel_SetTotalFrames(m.get(), -3);
    EXPECT_EQ(msModel_GetTotalFrames(m.get()), -3);
}

TEST(model_lib, keys_are_per_bone_and_in_order)
{
    model_ptr m = new_model();
    msBone* a = msModel_GetBoneAt(m.get(), msModel_AddBone(m.get()));
    msBone* b = msModel_GetBoneAt(m.get(), msModel_AddBone(m.get()));
    // Positions and rotations are numbered separately in each bone: the rotation key added after
    // two position keys gets 0, and so does the first one of the second bone.
    EXPECT_EQ(msBone_AddPositionKey(a, 1, vec3{1, 2, 3}.data()), 0);
    EXPECT_EQ(msBone_AddPositionKey(a, 5, vec3{4, 5, 6}.data()), 1);
    EXPECT_EQ(msBone_AddRotationKey(a, 2, vec3{0.5f, 0, -0.5f}.data()), 0);
    EXPECT_EQ(msBone_AddRotationKey(b, 3, vec3{7, 8, 9}.data()), 0);
    EXPECT_EQ(msBone_GetPositionKeyCount(a), 2);
    EXPECT_EQ(msBone_GetRotationKeyCount(a), 1);
    EXPECT_EQ(msBone_GetPositionKeyCount(b), 0);
    EXPECT_EQ(msBone_GetRotationKeyCount(b), 1);

    msPositionKey* p = msBone_GetPositionKeyAt(a, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->fTime, 5.0f);
    EXPECT_EQ(p->Position[0], 4.0f);
    EXPECT_EQ(p->Position[2], 6.0f);
    msRotationKey* r = msBone_GetRotationKeyAt(b, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fTime, 3.0f);
    EXPECT_EQ(r->Rotation[1], 8.0f);

    EXPECT_EQ(msBone_GetPositionKeyAt(a, 2), nullptr);
    EXPECT_EQ(msBone_GetPositionKeyAt(a, -1), nullptr);
    EXPECT_EQ(msBone_GetRotationKeyAt(b, 1), nullptr);
    EXPECT_EQ(msBone_GetRotationKeyAt(nullptr, 0), nullptr);
    EXPECT_EQ(msBone_AddPositionKey(nullptr, 1, vec3{0, 0, 0}.data()), -1);
    // A null vector is refused as a whole: the call returns -1 and adds no key, as the count of 1
    // on the next line confirms.
    EXPECT_EQ(msBone_AddRotationKey(a, 1, nullptr), -1);
    EXPECT_EQ(msBone_GetRotationKeyCount(a), 1);
}

TEST(model_lib, find_by_name_is_an_exact_match)
{
    model_ptr m = new_model();
    // "bip01" comes twice, at 0 and 3, so looking it up tells whether the search runs from the
    // front.
    const char* names[] = {"bip01", "bip01_pelvis", "Bip01_Spine", "bip01"};
    // Each name goes to a bone, a material and a mesh, which gives the three lists the same
    // indices and lets one table serve all three lookups.
    for (const char* name : names) {
        msBone_SetName(msModel_GetBoneAt(m.get(), msModel_AddBone(m.get())), name);
        msMaterial_SetName(msModel_GetMaterialAt(m.get(), msModel_AddMaterial(m.get())), name);
        msMesh_SetName(msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get())), name);
    }
    struct lookup {
        const char* name;
        int index;
    };
    const lookup lookups[] = {
        {"bip01", 0},         // the first of equal names
        {"bip01_pelvis", 1},  //
        {"Bip01_Spine", 2},   //
        {"bip01_spine", -1},  // letter case counts
        {"bip0", -1},         // no prefix match
        {"bip01_pelvis_", -1}, {"", -1}, {"missing", -1},
    };
    for (const lookup& l : lookups) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(msModel_FindBoneByName(m.get(), l.name), l.index);
        EXPECT_EQ(msModel_FindMaterialByName(m.get(), l.name), l.index);
        EXPECT_EQ(msModel_FindMeshByName(m.get(), l.name), l.index);
    }
    EXPECT_EQ(msModel_FindBoneByName(m.get(), nullptr), -1);
    EXPECT_EQ(msModel_FindBoneByName(nullptr, "bip01"), -1);
    // The importer looks a motion's bone up and takes the handle without checking the index.
    EXPECT_EQ(msModel_GetBoneAt(m.get(), msModel_FindBoneByName(m.get(), "missing")), nullptr);
}

TEST(model_lib, vertices_start_without_bones)
{
    model_ptr m = new_model();
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    EXPECT_EQ(msMesh_GetMaterialIndex(mesh), -1);
    // The setter takes 3 although this model has no materials: the host call stores the number
    // without checking it, where from_json would refuse a document with such an index.
    msMesh_SetMaterialIndex(mesh, 3);
    EXPECT_EQ(msMesh_GetMaterialIndex(mesh), 3);

    int index = msMesh_AddVertex(mesh);
    // Two handles to one vertex: the calls on the plain one carry the single bone index, those on
    // the extended one the three indices and weights.
    msVertex* v = msMesh_GetVertexAt(mesh, index);
    msVertexEx* ex = msMesh_GetVertexExAt(mesh, index);
    EXPECT_EQ(msVertex_GetBoneIndex(v), -1);
    for (int position = 0; position < 3; ++position) {
        EXPECT_EQ(msVertexEx_GetBoneIndices(ex, position), -1);
        EXPECT_EQ(msVertexEx_GetBoneWeights(ex, position), 0);
    }

    // The single bone index and the three extended ones are independent: the 4 set here does not
    // appear among 7, 9 and -1 below.
    msVertex_SetBoneIndex(v, 4);
    msVertexEx_SetBoneIndices(ex, 0, 7);
    msVertexEx_SetBoneIndices(ex, 1, 9);
    msVertexEx_SetBoneWeights(ex, 0, 50);
    msVertexEx_SetBoneWeights(ex, 1, 30);
    msVertexEx_SetBoneWeights(ex, 2, 20);
    // Positions outside 0 to 2 are ignored and read as none.
    msVertexEx_SetBoneIndices(ex, 3, 11);
    msVertexEx_SetBoneIndices(ex, -1, 11);
    msVertexEx_SetBoneWeights(ex, 3, 99);
    // After the ignored writes the old values must stand; position 3 reads as -1 for an index and
    // 0 for a weight, the same as an unset one.
    EXPECT_EQ(msVertex_GetBoneIndex(v), 4);
    EXPECT_EQ(msVertexEx_GetBoneIndices(ex, 0), 7);
    EXPECT_EQ(msVertexEx_GetBoneIndices(ex, 1), 9);
    EXPECT_EQ(msVertexEx_GetBoneIndices(ex, 2), -1);
    EXPECT_EQ(msVertexEx_GetBoneIndices(ex, 3), -1);
    EXPECT_EQ(msVertexEx_GetBoneWeights(ex, 0), 50);
    EXPECT_EQ(msVertexEx_GetBoneWeights(ex, 2), 20);
    EXPECT_EQ(msVertexEx_GetBoneWeights(ex, 3), 0);
    const vertex& stored = from_handle(m.get())->meshes[0].vertices[0];
    EXPECT_EQ(stored.bones, (std::array<int, 3>{7, 9, -1}));
    EXPECT_EQ(stored.weights, (std::array<int, 3>{50, 30, 20}));
}

TEST(model_lib, triangles_keep_indices_and_corner_data)
{
    model_ptr m = new_model();
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    msTriangle* t = msMesh_GetTriangleAt(mesh, msMesh_AddTriangle(mesh));
    msTriangleEx* ex = msMesh_GetTriangleExAt(mesh, 0);
    // 65535 is the largest index a uint16_t holds. The mesh has no vertices at all: the setter
    // does not compare indices with the mesh.
    const uint16_t vertices[3] = {2, 1, 65535};
    msTriangle_SetVertexIndices(t, vertices);
    const uint16_t normals[3] = {5, 6, 7};
    msTriangle_SetNormalIndices(t, normals);
    msTriangle_SetSmoothingGroup(t, 3);
    msTriangleEx_SetTexCoord(ex, 0, vec2{0.1f, 0.2f}.data());
    msTriangleEx_SetTexCoord(ex, 2, vec2{0.5f, 0.6f}.data());
    msTriangleEx_SetTexCoord(ex, 3, vec2{9, 9}.data());

    uint16_t out[3] = {};
    msTriangle_GetVertexIndices(t, out);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 65535);
    msTriangle_GetNormalIndices(t, out);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(msTriangle_GetSmoothingGroup(t), 3);
    msVec2 uv{};
    msTriangleEx_GetTexCoord(ex, 0, uv);
    EXPECT_EQ(uv[1], 0.2f);
    msTriangleEx_GetTexCoord(ex, 2, uv);
    EXPECT_EQ(uv[0], 0.5f);
    // uv still holds 0.5 and 0.6 from corner 2 here, so the zeros below prove that the getter
    // writes them for a corner that does not exist.
    msTriangleEx_GetTexCoord(ex, 3, uv);
    EXPECT_EQ(uv[0], 0.0f);
    EXPECT_EQ(uv[1], 0.0f);
}

// What an importer sets per corner, an exporter reads back through the normal indices and the
// mesh's normal list.
TEST(model_lib, corner_normals_join_the_mesh_normal_list)
{
    model_ptr m = new_model();
    // A second mesh, placed first: normals set on a triangle must go to the mesh that owns it, and
    // this one must stay empty.
    msMesh* other = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    // One entry made by hand shifts the corner normals to 1, 2 and 3, so an index that is merely
    // the corner number would not pass.
    int before = msMesh_AddVertexNormal(mesh);
    msMesh_SetVertexNormalAt(mesh, before, vec3{1, 0, 0}.data());

    msTriangleEx* ex = msMesh_GetTriangleExAt(mesh, msMesh_AddTriangle(mesh));
    const msVec3 corner[3] = {{0, 0, 1}, {0, 1, 0}, {-0.0f, -1, 0}};
    for (int c = 0; c < 3; ++c)
        msTriangleEx_SetNormal(ex, c, corner[c]);
    msTriangleEx_SetNormal(ex, 3, vec3{5, 5, 5}.data());

    EXPECT_EQ(msMesh_GetVertexNormalCount(mesh), 4);
    EXPECT_EQ(msMesh_GetVertexNormalCount(other), 0);
    uint16_t indices[3] = {};
    msTriangle_GetNormalIndices(reinterpret_cast<msTriangle*>(ex), indices);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 2);
    EXPECT_EQ(indices[2], 3);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        // listed comes from the mesh through the triangle's index, kept from the triangle itself;
        // both have to hold the corner's exact bits, -0 included.
        msVec3 listed{}, kept{};
        msMesh_GetVertexNormalAt(mesh, indices[c], listed);
        msTriangleEx_GetNormal(ex, c, kept);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bits(listed[i]), bits(corner[c][i]));
            EXPECT_EQ(bits(kept[i]), bits(corner[c][i]));
        }
    }
    msVec3 first{};
    msMesh_GetVertexNormalAt(mesh, 0, first);
    EXPECT_EQ(first[0], 1.0f);
}

// A u16 names at most 65536 normals; an importer sets three per triangle, so a large mesh fills
// the list. Corners then share the equal normal already listed.
TEST(model_lib, corner_normals_of_a_large_mesh_stay_addressable)
{
    model_ptr m = new_model();
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    // Only 300 distinct normals for 90000 corners. The list still ends at 65536, since corners add
    // their own entry while there is room and begin to share only when it is full; sharing from
    // the start would leave it at 300.
    constexpr int vertex_count = 300;
    constexpr int triangle_count = 30000;  // 90000 corners
    auto normal_of = [](int v) {
        // v / 300 differs for every vertex, so no two vertices have the same normal and a wrong
        // match is visible. It stays below 1, which keeps the {7, 7, 7} used later out of the
        // list.
        std::array<float, 3> n = {std::cos(float(v)), std::sin(float(v)), float(v) / vertex_count};
        return n;
    };
    for (int t = 0; t < triangle_count; ++t) {
        msTriangle* tri = msMesh_GetTriangleAt(mesh, msMesh_AddTriangle(mesh));
        // The three formulas send the corners of a triangle to three different vertices; triangle
        // 100 gets 100, 101 and 102.
        const uint16_t corners[3] = {uint16_t(t % vertex_count), uint16_t((t * 7 + 1) % vertex_count),
                                     uint16_t((t * 13 + 2) % vertex_count)};
        msTriangle_SetVertexIndices(tri, corners);
        // Triangle 21845 is the turning point: its corner 0 takes the last free index, 65535, and
        // its corner 1 is the first that has to find an equal entry.
        for (int c = 0; c < 3; ++c)
            msTriangleEx_SetNormal(reinterpret_cast<msTriangleEx*>(tri), c, normal_of(corners[c]).data());
    }
    EXPECT_EQ(msMesh_GetVertexNormalCount(mesh), 65536);
    // Reads back as an exporter would, the index from the triangle and the value from the list.
    // The result must be the normal of the corner's vertex, whether the corner has its own entry
    // or a shared one.
    for (int t = 0; t < triangle_count; ++t) {
        msTriangle* tri = msMesh_GetTriangleAt(mesh, t);
        uint16_t corners[3], normals[3];
        msTriangle_GetVertexIndices(tri, corners);
        msTriangle_GetNormalIndices(tri, normals);
        for (int c = 0; c < 3; ++c) {
            msVec3 listed{};
            msMesh_GetVertexNormalAt(mesh, normals[c], listed);
            std::array<float, 3> expected = normal_of(corners[c]);
            ASSERT_TRUE(listed[0] == expected[0] && listed[1] == expected[1] && listed[2] == expected[2])
                << "triangle " << t << " corner " << c;
        }
    }

    // A normal that is not in the full list cannot be named: the corner keeps it, the list
    // and the index stay.
    msTriangle* last = msMesh_GetTriangleAt(mesh, triangle_count - 1);
    uint16_t before[3], after[3];
    msTriangle_GetNormalIndices(last, before);
    msTriangleEx_SetNormal(reinterpret_cast<msTriangleEx*>(last), 0, vec3{7, 7, 7}.data());
    msTriangle_GetNormalIndices(last, after);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(msMesh_GetVertexNormalCount(mesh), 65536);
    msVec3 kept{};
    // The triangle keeps the corner's own normal although its index still names the old one, so
    // the two views differ from here on.
    msTriangleEx_GetNormal(reinterpret_cast<msTriangleEx*>(last), 0, kept);
    EXPECT_EQ(kept[0], 7.0f);

    // An entry changed through the list is found under its new value.
    msMesh_SetVertexNormalAt(mesh, 100, vec3{7, 7, 7}.data());
    msTriangleEx_SetNormal(reinterpret_cast<msTriangleEx*>(last), 1, vec3{7, 7, 7}.data());
    msTriangle_GetNormalIndices(last, after);
    // Entry 100 was overwritten just before, so the search has to follow changes made by
    // msMesh_SetVertexNormalAt; a lookup table built once when the list filled up would miss it,
    // as would a remembered answer that {7, 7, 7} is not listed.
    EXPECT_EQ(after[1], 100);
}

// A full list of many distinct normals, some listed twice: a corner takes the first entry
// with its bits, whichever of them it is; one that is not listed keeps its index.
TEST(model_lib, corner_normals_of_a_full_list_take_the_first_equal_entry)
{
    model_ptr m = new_model();
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    // Entries 40000 to 65535 repeat normals 0 to 25535. Those are listed twice, 25536 to 39999
    // once, and the probes sit on both sides of that border.
    constexpr int distinct = 40000;
    auto normal_of = [](int i) { return vec3{float(i), -float(i) * 0.5f, 1.0f / float(i + 1)}; };
    for (int i = 0; i < 65536; ++i)
        msMesh_SetVertexNormalAt(mesh, msMesh_AddVertexNormal(mesh), normal_of(i % distinct).data());
    ASSERT_EQ(msMesh_GetVertexNormalCount(mesh), 65536);

    msTriangleEx* tri = reinterpret_cast<msTriangleEx*>(msMesh_GetTriangleAt(mesh, msMesh_AddTriangle(mesh)));
    struct probe {
        vec3 normal;
        uint16_t index;
    };
    const probe probes[] = {
        {normal_of(0), 0},         {normal_of(1), 1},         {normal_of(25535), 25535},
        {normal_of(25536), 25536}, {normal_of(39999), 39999}, {normal_of(12345), 12345},
    };
    for (const probe& p : probes) {
        // The probes all use corner 1: after the first, a failed search would leave the previous
        // index and be noticed.
        msTriangleEx_SetNormal(tri, 1, p.normal.data());
        uint16_t normals[3];
        msTriangle_GetNormalIndices(reinterpret_cast<msTriangle*>(tri), normals);
        EXPECT_EQ(normals[1], p.index) << p.normal[0];
    }
    // -0 is not 0: bits decide, so the corner finds nothing and keeps the last index.
    msTriangleEx_SetNormal(tri, 1, vec3{-0.0f, -0.0f, 1.0f}.data());
    uint16_t normals[3];
    msTriangle_GetNormalIndices(reinterpret_cast<msTriangle*>(tri), normals);
    // 12345 is left from the last probe. The vector just set differs from normal 0 only in the
    // sign of its first component: normal 0 is {0, -0, 1}.
    EXPECT_EQ(normals[1], 12345);
    EXPECT_EQ(msMesh_GetVertexNormalCount(mesh), 65536);
}

// Corners of one vertex past a full list: each answer is that of the list as it is now, for the
// corner's own bits, whatever an earlier corner of the vertex asked or was told.
TEST(model_lib, corner_normals_of_one_vertex_follow_the_list_and_their_bits)
{
    model_ptr m = new_model();
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    for (int v = 0; v < 4; ++v)
        msMesh_AddVertex(mesh);
    auto normal_of = [](int i) { return vec3{float(i), 1.0f, -float(i)}; };
    // Normal k stands at k, k + 1000, k + 2000 and so on, so each has later copies to fall back
    // on; normal 7 is at 7, 1007, 2007.
    for (int i = 0; i < 65536; ++i)
        msMesh_SetVertexNormalAt(mesh, msMesh_AddVertexNormal(mesh), normal_of(i % 1000).data());
    msTriangle* tri = msMesh_GetTriangleAt(mesh, msMesh_AddTriangle(mesh));
    // Corners 0 and 1 share vertex 2, corner 2 is on vertex 3; the steps below use this to ask
    // repeatedly for one vertex and once for another.
    const uint16_t vertices[3] = {2, 2, 3};
    msTriangle_SetVertexIndices(tri, vertices);
    // Sets one corner and returns the index it then has, which is the earlier one when the normal
    // is not found.
    auto set = [&](int corner, const vec3& n) {
        msTriangleEx_SetNormal(reinterpret_cast<msTriangleEx*>(tri), corner, n.data());
        uint16_t normals[3];
        msTriangle_GetNormalIndices(tri, normals);
        return normals[corner];
    };
    // Every listed normal has 1 as its second component, so neither of these two is there at the
    // start.
    const vec3 unlisted = {5, 5, 5};
    const vec3 gone = {-1, -1, -1};
    struct step {
        const char* what;
        int corner;
        vec3 normal;
        int changed_entry;  // -1: none; else set to entry_value before the corner asks
        vec3 entry_value;
        uint16_t index;
    };
    // The order matters, since a corner that finds nothing keeps its index from an earlier step:
    // corner 1 stays at 8 from the third row. Entry 40000 held normal 0 until it is overwritten
    // with the unlisted one, which is then found there. Changing entry 7 away moves normal 7 to
    // its next copy, 1007, though a corner had been answered 7 just before.
    const step steps[] = {
        {"listed", 0, normal_of(7), -1, {}, 7},
        {"same vertex, same bits", 1, normal_of(7), -1, {}, 7},
        {"same vertex, other bits", 1, normal_of(8), -1, {}, 8},
        {"same vertex, back to the first", 0, normal_of(7), -1, {}, 7},
        {"not listed: the index stays", 0, unlisted, -1, {}, 7},
        {"not listed again", 1, unlisted, -1, {}, 8},
        {"now listed", 1, unlisted, 40000, unlisted, 40000},
        {"asked again", 0, normal_of(7), -1, {}, 7},
        {"its first equal entry changed away", 0, normal_of(7), 7, gone, 1007},
        {"another vertex", 2, normal_of(7), -1, {}, 1007},
    };
    for (const step& s : steps) {
        // The list changes before the corner asks, so an answer remembered for the vertex may
        // already be out of date.
        if (s.changed_entry >= 0)
            msMesh_SetVertexNormalAt(mesh, s.changed_entry, s.entry_value.data());
        EXPECT_EQ(set(s.corner, s.normal), s.index) << s.what;
    }
}

// A stray handle or index from a plug-in must not bring the host down.
TEST(model_lib, null_handles_and_bad_positions_are_harmless)
{
    msModel_Destroy(nullptr);
    msModel_SetComment(nullptr, "x");
    msModel_SetFrame(nullptr, 1);
    EXPECT_EQ(msModel_SetTotalFrames(nullptr, 5), 0);
    EXPECT_EQ(msModel_GetTotalFrames(nullptr), 0);
    EXPECT_EQ(msModel_GetFrame(nullptr), 0);
    EXPECT_EQ(msModel_FindMeshByName(nullptr, "x"), -1);
    EXPECT_EQ(msModel_FindMaterialByName(nullptr, "x"), -1);

    msMesh_SetName(nullptr, "x");
    msMesh_SetComment(nullptr, "x");
    msMesh_SetMaterialIndex(nullptr, 1);
    // Null handles answer with the value that stands for nothing: -1 for an index, 0 for a count,
    // null for a handle.
    EXPECT_EQ(msMesh_GetMaterialIndex(nullptr), -1);
    EXPECT_EQ(msMesh_GetVertexCount(nullptr), 0);
    EXPECT_EQ(msMesh_AddVertex(nullptr), -1);
    EXPECT_EQ(msMesh_GetVertexAt(nullptr, 0), nullptr);
    EXPECT_EQ(msMesh_GetVertexExAt(nullptr, 0), nullptr);
    EXPECT_EQ(msMesh_GetTriangleCount(nullptr), 0);
    EXPECT_EQ(msMesh_AddTriangle(nullptr), -1);
    EXPECT_EQ(msMesh_GetTriangleAt(nullptr, 0), nullptr);
    EXPECT_EQ(msMesh_GetTriangleExAt(nullptr, 0), nullptr);
    EXPECT_EQ(msMesh_GetVertexNormalCount(nullptr), 0);
    EXPECT_EQ(msMesh_AddVertexNormal(nullptr), -1);
    msMesh_SetVertexNormalAt(nullptr, 0, vec3{1, 1, 1}.data());

    // Seven characters and the terminator fill the 8 bytes; a name getter with no object writes an
    // empty string, so a caller that prints the buffer does not show what it held before.
    char name[8] = "#######";
    msMesh_GetName(nullptr, name, sizeof name);
    EXPECT_EQ(name[0], '\0');
    msBone_GetName(nullptr, name, sizeof name);
    msBone_GetParentName(nullptr, name, sizeof name);
    msMaterial_GetName(nullptr, name, sizeof name);
    msMaterial_GetDiffuseTexture(nullptr, name, sizeof name);
    EXPECT_EQ(msMesh_GetComment(nullptr, name, sizeof name), 0);
    EXPECT_EQ(msMaterial_GetComment(nullptr, nullptr, 0), 0);
    EXPECT_EQ(msBone_GetComment(nullptr, nullptr, 0), 0);

    // Vector getters on nothing give zeros.
    msVec3 v = {9, 9, 9};
    msVertex_GetVertex(nullptr, v);
    EXPECT_EQ(v[0], 0.0f);
    // Set back to 9 before the next call; otherwise the zero left by the previous getter would let
    // the next one pass without writing.
    v[0] = 9;
    msBone_GetPosition(nullptr, v);
    EXPECT_EQ(v[0], 0.0f);
    v[0] = 9;
    msBone_GetRotation(nullptr, v);
    EXPECT_EQ(v[0], 0.0f);
    v[0] = 9;
    msTriangleEx_GetNormal(nullptr, 0, v);
    EXPECT_EQ(v[0], 0.0f);
    msVec2 uv = {9, 9};
    msVertex_GetTexCoords(nullptr, uv);
    EXPECT_EQ(uv[0], 0.0f);
    uint16_t indices[3] = {9, 9, 9};
    msTriangle_GetVertexIndices(nullptr, indices);
    EXPECT_EQ(indices[0], 0);
    indices[0] = 9;
    msTriangle_GetNormalIndices(nullptr, indices);
    EXPECT_EQ(indices[0], 0);

    msVertex_SetVertex(nullptr, v);
    msVertex_SetTexCoords(nullptr, uv);
    msVertex_SetBoneIndex(nullptr, 1);
    EXPECT_EQ(msVertex_GetBoneIndex(nullptr), -1);
    msVertexEx_SetBoneIndices(nullptr, 0, 1);
    msVertexEx_SetBoneWeights(nullptr, 0, 1);
    EXPECT_EQ(msVertexEx_GetBoneIndices(nullptr, 0), -1);
    EXPECT_EQ(msVertexEx_GetBoneWeights(nullptr, 0), 0);
    msTriangle_SetVertexIndices(nullptr, indices);
    msTriangle_SetNormalIndices(nullptr, indices);
    msTriangle_SetSmoothingGroup(nullptr, 1);
    EXPECT_EQ(msTriangle_GetSmoothingGroup(nullptr), 0);
    msTriangleEx_SetNormal(nullptr, 0, v);
    msTriangleEx_SetTexCoord(nullptr, 0, uv);
    msTriangleEx_GetTexCoord(nullptr, 0, uv);
    msMaterial_SetName(nullptr, "x");
    msMaterial_SetDiffuseTexture(nullptr, "x");
    msMaterial_SetComment(nullptr, "x");
    msBone_SetName(nullptr, "x");
    msBone_SetParentName(nullptr, "x");
    msBone_SetPosition(nullptr, v);
    msBone_SetRotation(nullptr, v);
    msBone_SetComment(nullptr, "x");
    EXPECT_EQ(msBone_GetPositionKeyCount(nullptr), 0);
    EXPECT_EQ(msBone_GetRotationKeyCount(nullptr), 0);
    EXPECT_EQ(msBone_GetPositionKeyAt(nullptr, 0), nullptr);

    // Good handles with bad indices, positions and null vectors.
    model_ptr m = new_model();
    msMesh* mesh = msModel_GetMeshAt(m.get(), msModel_AddMesh(m.get()));
    // Setting does not create entries: the list is empty, and both 0 and -1 are out of range. The
    // getter below then gives zeros.
    msMesh_SetVertexNormalAt(mesh, 0, vec3{1, 1, 1}.data());
    msMesh_SetVertexNormalAt(mesh, -1, vec3{1, 1, 1}.data());
    v[0] = 9;
    msMesh_GetVertexNormalAt(mesh, 0, v);
    EXPECT_EQ(v[0], 0.0f);
    msMesh_GetVertexNormalAt(mesh, 0, nullptr);
    int n = msMesh_AddVertexNormal(mesh);
    // A null vector leaves the new entry at zeros, which the comparison at the end relies on.
    msMesh_SetVertexNormalAt(mesh, n, nullptr);
    msTriangleEx* ex = msMesh_GetTriangleExAt(mesh, msMesh_AddTriangle(mesh));
    // Corners -1 and 3 and a null vector are each ignored, and none may add to the normal list;
    // the count below stays at 1.
    msTriangleEx_SetNormal(ex, -1, v);
    msTriangleEx_SetNormal(ex, 3, v);
    msTriangleEx_SetNormal(ex, 0, nullptr);
    msTriangleEx_GetNormal(ex, 7, v);
    msTriangleEx_GetNormal(ex, 0, nullptr);
    msVertex* vertex = msMesh_GetVertexAt(mesh, msMesh_AddVertex(mesh));
    msVertex_SetVertex(vertex, nullptr);
    msVertex_GetVertex(vertex, nullptr);
    msTriangle_SetVertexIndices(reinterpret_cast<msTriangle*>(ex), nullptr);
    msTriangle_GetVertexIndices(reinterpret_cast<msTriangle*>(ex), nullptr);
    EXPECT_EQ(msMesh_GetVertexNormalCount(mesh), 1);
    // Builds the model these calls should leave behind: one zero normal, one untouched triangle,
    // one untouched vertex. The type is written brakka::host::mesh because the local variable mesh
    // hides the short name, inside the lambda as well.
    const model expected = [] {
        model e;
        brakka::host::mesh& me = e.meshes.emplace_back();
        me.normals.push_back({0, 0, 0});
        me.add_triangle();
        me.vertices.emplace_back();
        return e;
    }();
    EXPECT_EQ(*from_handle(m.get()), expected);
}

}  // namespace
