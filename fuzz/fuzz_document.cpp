// Host documents on any bytes, binary or text, of this program or of another tool (read from
// their scene). A load either fails with a document_error, or gives a model (and the motions
// shown beside it) that saves in both forms and loads back bit for bit the same, the second save
// being byte for byte the first.
// Any other exception escapes, and libFuzzer keeps the input.
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "foreign_document.h"
#include "fuzz.h"
#include "gltf_document.h"
#include "ms_model.h"

using namespace brakka::host;

namespace {

void check_round_trip(const model& m, const motion_list& motions, document_format format)
{
    std::string once;
    try {
        once = write_document(m, format, {}, motions);
    } catch (const document_error&) {
        // Whatever loaded must save again: the document came from a model.
        fail_if(true);
    }
    motion_list back_motions;
    model back = read_document(once, "", nullptr, &back_motions);
    fail_if(!same_bits(m, back));
    // Compared as bytes, so that NaN keys compare too.
    fail_if(motion_list_bytes(back_motions) != motion_list_bytes(motions));
    fail_if(write_document(back, format, {}, back_motions) != once);
    // Handed out in pieces, as a file is written, the document is the same.
    std::string joined;
    write_document(
        back, format, [&joined](std::string_view piece) { joined.append(piece); }, {}, back_motions);
    fail_if(joined != once);
}

// A motion shown beside skinned_model: the second bone moves, the first is still.
motion_list wave_motion()
{
    motion_view wave;
    wave.name = "\xE2\xEE\xEB\xED\xE0";  // "волна"
    wave.frames = 3;
    wave.bone_part = "body";
    wave.bones = {{0, {{1.0f, {0, 0.9f, 0}}}, {{1.0f, {0, 0, 0}}}},
                  {1, {{1.0f, {0.1f, 0.2f, 0.3f}}, {3.0f, {0.1f, 0.5f, 0.3f}}}, {{1.0f, {0.25f, 0, 0}}}}};
    return {wave};
}

// Two bones, one with keys; comments in Windows-1251 ("кость", "кожа", "База").
model skinned_model()
{
    model m;
    m.comment = "ogf v4\r\n\xC1\xE0\xE7\xE0";
    m.total_frames = 30;
    m.current_frame = 2;

    material mat;
    mat.name = "\xEA\xEE\xE6\xE0";
    mat.diffuse_texture = "act\\act_face.dds";
    mat.comment = "shader=models\\model";
    m.materials.push_back(mat);

    mesh& me = m.meshes.emplace_back();
    me.name = "body";
    me.material = 0;
    me.comment = "\xEA\xEE\xE6\xE0";
    for (int i = 0; i != 3; ++i) {
        vertex v;
        v.position = {float(i), 0.5f * float(i), -0.0f};
        v.texcoord = {0.25f * float(i), 1.0f / 3.0f};
        v.bone = i % 2;
        v.bones = {1 - i % 2, -1, -1};
        v.weights = {70, 30, 0};
        me.vertices.push_back(v);
    }
    me.normals.push_back({0.0f, 1.0f, 0.0f});
    triangle& t = me.add_triangle();
    t.vertices = {0, 1, 2};
    t.normals = {0, 0, 0};
    t.smoothing_group = 1;
    t.texcoords = {vec2{0.0f, 0.0f}, vec2{0.25f, 0.0f}, vec2{0.5f, 1.0f}};
    for (size_t c = 0; c != 3; ++c)
        t.set_corner_normal(c, {0.0f, 1.0f, 0.0f});

    bone& root = m.bones.emplace_back();
    root.name = "bip01";
    root.position = {0.0f, 0.9f, 0.0f};
    root.rotation = {-1.5707964f, 0.0f, 0.0f};
    root.comment = "\xEA\xEE\xF1\xF2\xFC";
    bone& child = m.bones.emplace_back();
    child.name = "bip01_spine";
    child.parent = "bip01";
    child.position = {0.1f, 0.2f, 0.3f};
    child.comment = "\xEA\xEE\xF1\xF2\xFC 2";
    child.position_keys.push_back({1.0f, {0.1f, -0.0f, 7.0f}});
    child.position_keys.push_back({2.0f, {std::numeric_limits<float>::infinity(), 0.0f, 1e-40f}});
    child.rotation_keys.push_back({1.0f, {0.5f, -0.25f, std::bit_cast<float>(uint32_t(0x7fc01234))}});
    return m;
}

// A skeleton only: what an animation is imported onto.
model skeleton_model()
{
    model m = skinned_model();
    m.meshes.clear();
    m.materials.clear();
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    model m;
    motion_list motions;
    try {
        m = read_document(std::string_view(reinterpret_cast<const char*>(data), size), "", nullptr, &motions);
    } catch (const document_error&) {
        return 0;
    }
    check_round_trip(m, motions, document_format::glb);
    check_round_trip(m, motions, document_format::gltf);
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    for (const model& m : {skinned_model(), skeleton_model(), model{}}) {
        for (document_format format : {document_format::glb, document_format::gltf}) {
            std::string bytes = write_document(m, format, {}, m.bones.empty() ? motion_list{} : wave_motion());
            seeds.emplace_back(bytes.begin(), bytes.end());
        }
    }
    // A scene of another tool: meshes, a skin, an animation.
    for (bool binary : {true, false}) {
        std::string bytes = brakka::host::test::make_foreign_document().write(binary);
        seeds.emplace_back(bytes.begin(), bytes.end());
    }
}
