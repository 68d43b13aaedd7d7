/*
 * Checks the JSON form of a host model in both directions: what to_json writes, what from_json
 * reads back, and which documents it refuses. The round-trip tests build a model, pass it through
 * to_json and from_json, mostly by way of dumped text, and compare with same_bits, so that -0 and
 * NaN payloads count. Other tests pin the printed numbers, the key order and the defaults. The
 * refusal tests feed documents to from_json and compare the whole message of the
 * std::runtime_error, path included.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_json.h"
#include "ms_model.h"
#include "ms_model_lib.h"

using namespace brakka::host;
using json = nlohmann::ordered_json;

namespace {

// Builds floats that a literal cannot spell, such as a NaN with a chosen payload.
float from_bits(uint32_t b)
{
    return std::bit_cast<float>(b);
}
// Lets a test compare patterns: with == on floats a NaN never equals itself and -0 equals 0.
uint32_t bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Through the text, as documents and `--json` carry it.
model through_text(const model& m)
{
    return from_json(json::parse(to_json(m).dump()));
}

// Every field away from its default; Windows-1251 text, odd floats.
model full_model()
{
    model m;
    // Raw, these bytes are not valid UTF-8 and dump() would throw on them, so to_json has to
    // convert the text and from_json has to convert it back.
    m.comment = "\xCF\xF0\xE8\xE2\xE5\xF2 user data\r\n";  // "Привет"
    m.total_frames = 40;
    m.current_frame = -2;
    m.materials.push_back({"material00", "C:\\gamedata\\textures\\act\\act_stalker_1.dds",
                           "texture = act\\act_stalker_1.dds\r\nshader = models\\model"});
    // Material 1, with each text empty; the mesh below names it, so the highest valid index is in
    // use.
    m.materials.push_back({"", "", ""});
    mesh& me = m.meshes.emplace_back();
    me.name = "mesh00";
    me.material = 1;
    me.comment = " idle\r\n run\r\n";
    me.vertices.push_back({{1, 2, -3}, {0.25f, 0.75f}, 4, {7, 9, -1}, {50, 30, 20}});
    // Minus zero, the smallest denormal and the largest float, then 0.1 and 1/3, which have no
    // exact binary form: a writer that prints too few digits changes them.
    me.vertices.push_back({{-0.0f, from_bits(1), 3.4028235e38f}, {0.1f, 1.0f / 3}, -1, {-1, -1, -1}, {0, 0, 0}});
    me.normals.push_back({0, 0, 1});
    me.normals.push_back(
        {from_bits(0x7fc00000), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
    triangle& t = me.add_triangle();
    t.vertices = {1, 0, 1};
    t.normals = {1, 0, 1};
    t.smoothing_group = 3;
    t.texcoords = {{{0.5f, 0.5f}, {-0.0f, 1e-45f}, {2, 3}}};
    // One corner holds a signalling NaN (0x7fa12345, its quiet bit clear), another a negative
    // quiet NaN with payload 1. Arithmetic on the first could set the quiet bit and change the
    // pattern.
    const vec3 corners[] = {{0, 0, 1}, {from_bits(0x7fa12345), 0, 0}, {from_bits(0xffc00001), -1, 0}};
    for (size_t c = 0; c != 3; ++c)
        t.set_corner_normal(c, corners[c]);
    m.meshes.emplace_back();  // an empty mesh, as the object import makes them
    bone& b = m.bones.emplace_back();
    b.name = "bip01";
    // No bone of this model has that name: a parent is kept as text, and reading does not require
    // it to exist.
    b.parent = "root_stalker";
    b.position = {0, 0.98f, 0};
    // One step past pi in size: 0x40490FDB is the float nearest pi, and this is the next pattern
    // up, with the sign bit set.
    b.rotation = {0, from_bits(0xC0490FDC), 0};
    b.comment = "\xEC\xFF\xF1\xEE";  // "мясо"
    b.position_keys.push_back({1, {1, 2, 3}});
    b.position_keys.push_back({2.5f, {-0.0f, 0, 0}});
    b.rotation_keys.push_back({1, {0.3f, -0.3f, 1e-38f}});
    return m;
}

// Two trips: first through the JSON value itself, then through its text. The first leaves out
// printing and parsing, so a failure in the second alone points at the text of a number or string.
TEST(model_json, a_full_model_round_trips_bit_for_bit)
{
    model m = full_model();
    EXPECT_TRUE(same_bits(from_json(to_json(m)), m));
    model back = through_text(m);
    EXPECT_TRUE(same_bits(back, m));
    // The text reads back to the same text.
    EXPECT_EQ(to_json(back).dump(), to_json(m).dump());
    // Its triangles belong to their own mesh.
    EXPECT_EQ(back.meshes[0].triangles[0].owner, &back.meshes[0]);
}

TEST(model_json, a_model_made_through_the_host_calls_round_trips)
{
    model m;
    // The model lives on the stack, so this handle is only a view of it and must not go to
    // msModel_Destroy.
    msModel* h = to_handle(&m);
    msMesh* me = msModel_GetMeshAt(h, msModel_AddMesh(h));
    for (int i = 0; i < 3; ++i)
        msVertex_SetVertex(msMesh_GetVertexAt(me, msMesh_AddVertex(me)), vec3{float(i) / 7, 0.1f, -0.2f}.data());
    msTriangleEx* t = msMesh_GetTriangleExAt(me, msMesh_AddTriangle(me));
    const uint16_t corners[3] = {2, 1, 0};
    msTriangle_SetVertexIndices(reinterpret_cast<msTriangle*>(t), corners);
    for (int c = 0; c < 3; ++c) {
        msTriangleEx_SetNormal(t, c, vec3{0.6f, 0.8f, float(c)}.data());
        msTriangleEx_SetTexCoord(t, c, vec2{0.3f * float(c), 0.7f}.data());
    }
    // A triangle without normals: its indices stay 0.
    msMesh* bare = msModel_GetMeshAt(h, msModel_AddMesh(h));
    msMesh_AddVertex(bare);
    msMesh_AddTriangle(bare);

    model back = through_text(m);
    EXPECT_TRUE(same_bits(back, m));
    // The read-back triangle has to add its normal to its own mesh: back goes from 3 normals to 4
    // while m stays at 3. A copied owner pointer still naming the first model would grow m
    // instead.
    msTriangleEx_SetNormal(msMesh_GetTriangleExAt(msModel_GetMeshAt(to_handle(&back), 0), 0), 0, vec3{1, 0, 0}.data());
    EXPECT_EQ(back.meshes[0].normals.size(), 4u);
    EXPECT_EQ(m.meshes[0].normals.size(), 3u);
}

// Each float in a vertex position, checked through the text.
TEST(model_json, floats_read_back_bit_for_bit)
{
    const uint32_t patterns[] = {
        0x00000000, 0x80000000,              // 0, -0
        0x00000001, 0x80000001, 0x007fffff,  // denormals
        0x00800000, 0x7f7fffff, 0xff7fffff,  // smallest normal, largest
        0x7f800000, 0xff800000,              // infinities
        0x7fc00000, 0xffc00000, 0x7fa12345,  // NaNs: quiet, negative, signalling with payload
        0x7f800001, 0xffffffff,              //
        0x3dcccccd, 0x3eaaaaab, 0x4b800001,  // 0.1, 1/3, 2^24 + 2
        0x3f7ae148, 0x40490fdb, 0x5f000000,  // 0.98, pi, 2^63
        0x15ae43fd, 0x95ae43fd,              // the shortest decimal read through a double misses
    };
    model m;
    mesh& me = m.meshes.emplace_back();
    for (uint32_t p : patterns)
        me.vertices.push_back({{from_bits(p), 0, 0}});
    // A sweep over the bit patterns, every exponent and many mantissas.
    for (uint64_t p = 0; p < (uint64_t(1) << 32); p += 32771)
        me.normals.push_back({from_bits(uint32_t(p)), from_bits(uint32_t(p) ^ 0x00400001u), from_bits(~uint32_t(p))});
    // The sweep above visits 131061 patterns and makes three floats of each; its step of 32771 is
    // far below the 2^23 mantissas of one exponent, which gives about 256 samples per exponent and
    // sign. Its counter is 64 bits wide because a 32-bit one would wrap before reaching 2^32 and
    // loop for ever.
    model back = through_text(m);
    ASSERT_EQ(back.meshes.size(), 1u);
    for (size_t i = 0; i < std::size(patterns); ++i)
        EXPECT_EQ(bits(back.meshes[0].vertices[i].position[0]), patterns[i]) << std::hex << patterns[i];
    EXPECT_TRUE(same_bits(back, m));
}

// Pins the exact text: 0.1 must not come out as 0.10000000149011612, the same float widened to a
// double. JSON has no number for infinities and NaNs, so they become strings, and a NaN carries
// its eight hexadecimal digits.
TEST(model_json, floats_are_written_short_and_non_finite_ones_as_text)
{
    struct printed {
        float value;
        const char* text;
    };
    const printed cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {0.98f, "0.98"},
        {from_bits(0xC0490FDC), "-3.141593"},
        {1e-45f, "1e-45"},
        {3.4028235e38f, "3.4028235e+38"},
        // 7.038531e-26 reads as this float, but through a double it rounds to the next one.
        {from_bits(0x15ae43fd), "7.038530691851209e-26"},
        {std::numeric_limits<float>::infinity(), "\"inf\""},
        {-std::numeric_limits<float>::infinity(), "\"-inf\""},
        {from_bits(0x7fc00000), "\"nan:7fc00000\""},
        {from_bits(0xffa12345), "\"nan:ffa12345\""},
    };
    for (const printed& p : cases) {
        SCOPED_TRACE(p.text);
        model m;
        m.bones.emplace_back().position = {p.value, 0, 0};
        EXPECT_EQ(to_json(m)["bones"][0]["position"][0].dump(), p.text);
    }
}

// Works only because json here is ordered_json, which keeps insertion order; the plain
// nlohmann::json sorts its keys.
TEST(model_json, keys_come_in_their_order)
{
    json j = to_json(full_model());
    auto keys = [](const json& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it)
            out.push_back(it.key());
        return out;
    };
    using names = std::vector<std::string>;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(keys(j), (names{"comment", "total_frames", "current_frame", "materials", "meshes", "bones"}));
    EXPECT_EQ(keys(j["materials"][0]), (names{"name", "diffuse_texture", "comment"}));
    EXPECT_EQ(keys(j["meshes"][0]), (names{"name", "material", "comment", "vertices", "normals", "triangles"}));
    EXPECT_EQ(keys(j["meshes"][0]["vertices"][0]), (names{"position", "texcoord", "bone", "bones", "weights"}));
    EXPECT_EQ(keys(j["meshes"][0]["triangles"][0]),
              (names{"vertices", "normals", "smoothing_group", "texcoords", "corner_normals"}));
    EXPECT_EQ(keys(j["bones"][0]),
              (names{"name", "parent", "position", "rotation", "comment", "position_keys", "rotation_keys"}));
    EXPECT_EQ(keys(j["bones"][0]["position_keys"][0]), (names{"frame", "value"}));

    // Values in their places.
    EXPECT_EQ(j["comment"], "Привет user data\r\n");
    // The model holds four Windows-1251 bytes, this UTF-8 literal eight; they match only after
    // conversion.
    EXPECT_EQ(j["bones"][0]["comment"], "мясо");
    EXPECT_EQ(j["meshes"][0]["vertices"][0].dump(),
              R"({"position":[1.0,2.0,-3.0],"texcoord":[0.25,0.75],"bone":4,"bones":[7,9,-1],"weights":[50,30,20]})");
    EXPECT_EQ(j["meshes"][0]["triangles"][0]["texcoords"].dump(), "[[0.5,0.5],[-0.0,1e-45],[2.0,3.0]]");
    EXPECT_EQ(j["bones"][0]["position_keys"][1].dump(), R"({"frame":2.5,"value":[-0.0,0.0,0.0]})");
}

TEST(model_json, every_byte_of_text_round_trips)
{
    model m;
    // An int counter, as an 8-bit one would never reach 256. Byte 0 is left to the name below.
    for (int b = 1; b < 256; ++b)
        m.comment += char(b);
    // A literal passed as a char pointer would end at the zero byte, so that byte is built as a
    // one-character string. Windows-1251 assigns no character to 0x98, yet it has to come back
    // too.
    m.materials.push_back({std::string(1, '\0') + "\x98", "\xC0\xFF", ""});
    model back = through_text(m);
    EXPECT_EQ(back.comment, m.comment);
    EXPECT_EQ(back.materials[0].name, m.materials[0].name);
    EXPECT_EQ(back.materials[0].diffuse_texture, "\xC0\xFF");
    // Bytes 0xC0 to 0xFF run from А to я in Windows-1251, so both ends of that range are checked.
    EXPECT_EQ(to_json(m)["materials"][0]["diffuse_texture"], "Ая");
}

TEST(model_json, missing_fields_take_the_defaults)
{
    EXPECT_EQ(from_json(json::object()), model());
    model m = from_json(json::parse(R"({
        "materials": [{}],
        "meshes": [{"vertices": [{}], "triangles": [{}]}],
        "bones": [{"position_keys": [{}], "rotation_keys": [{"frame": 3}]}]
    })"));
    // The expected model is built from the same default constructors, so the comparison alone
    // would not notice a changed default; the -1 checks at the end pin those values.
    model expected;
    expected.materials.emplace_back();
    mesh& me = expected.meshes.emplace_back();
    me.vertices.emplace_back();
    me.add_triangle();
    bone& b = expected.bones.emplace_back();
    b.position_keys.push_back({});
    // A key with a frame but no value gets zeros; the position key above it has neither.
    b.rotation_keys.push_back({3, {0, 0, 0}});
    EXPECT_TRUE(same_bits(m, expected));
    EXPECT_EQ(m.meshes[0].material, -1);
    EXPECT_EQ(m.meshes[0].vertices[0].bone, -1);
    EXPECT_EQ(m.meshes[0].vertices[0].bones, (std::array<int, 3>{-1, -1, -1}));
}

TEST(model_json, accepts_numbers_as_people_write_them)
{
    // Integers, a value just past the largest float that still rounds to it, one below the
    // smallest denormal, a NaN with its payload.
    model m = from_json(json::parse(R"({"bones": [{"position": [1, -2, -3.4028235e38],
        "rotation": [1e-50, "nan:7fc00001", 340282346638528859811704183484516925440]}]})"));
    EXPECT_EQ(m.bones[0].position, (vec3{1, -2, -std::numeric_limits<float>::max()}));
    // Zero bits, so 1e-50 became +0 and not an error: a number too small is rounded, one too large
    // is refused.
    EXPECT_EQ(bits(m.bones[0].rotation[0]), 0u);
    EXPECT_EQ(bits(m.bones[0].rotation[1]), 0x7fc00001u);
    // The document writes the largest float as a 39-digit integer, far beyond 64 bits, and it must
    // still be read as a number.
    EXPECT_EQ(m.bones[0].rotation[2], std::numeric_limits<float>::max());
}

struct invalid {
    const char* json;
    const char* message;
};

// Paths join field names with dots and count array positions from 0, as in
// meshes[0].vertices[3].position. An index's range comes before its existence: with one vertex,
// 65536 is reported as out of 0 to 65535, not as a missing vertex. In the rows with [0, 0, 1] and
// [0, 0, 2] against empty lists the complaint falls on the last entry, so index 0 passes there.
// The float limit follows rounding: -3.4028235e38 is accepted in the test above, while
// -3.4028236e38 lies past the halfway point of about 3.40282357e38.
const invalid invalid_models[] = {
    {R"([])", "host model: expected an object"},
    {R"({"mesh": []})", "mesh: unknown field"},
    {R"({"comment": 5})", "comment: expected a string"},
    {R"({"comment": "中文"})", "comment: the character U+4E2D has no Windows-1251 form"},
    {R"({"total_frames": 1.5})", "total_frames: expected an integer"},
    {R"({"total_frames": "30"})", "total_frames: expected an integer"},
    {R"({"current_frame": 2147483648})", "current_frame: integer 2147483648 out of range (-2147483648 to 2147483647)"},
    {R"({"current_frame": -2147483649})",
     "current_frame: integer -2147483649 out of range (-2147483648 to 2147483647)"},
    {R"({"materials": {}})", "materials: expected an array"},
    {R"({"materials": [[]]})", "materials[0]: expected an object"},
    {R"({"materials": [{"texture": ""}]})", "materials[0].texture: unknown field"},
    {R"({"materials": [{"diffuse_texture": null}]})", "materials[0].diffuse_texture: expected a string"},
    {R"({"meshes": [{"material": 0}]})",
     "meshes[0].material: material 0 does not exist (the model has 0 materials; -1 for none)"},
    {R"({"materials": [{}], "meshes": [{}, {"material": 1}]})",
     "meshes[1].material: material 1 does not exist (the model has 1 material; -1 for none)"},
    {R"({"materials": [{}], "meshes": [{"material": -2}]})",
     "meshes[0].material: material -2 does not exist (the model has 1 material; -1 for none)"},
    {R"({"meshes": [{"vertices": [{}, {}, {}, {"position": [1, 2]}]}]})",
     "meshes[0].vertices[3].position: expected 3 numbers"},
    {R"({"meshes": [{"vertices": [{"position": [1, 2, 3, 4]}]}]})",
     "meshes[0].vertices[0].position: expected 3 numbers"},
    {R"({"meshes": [{"vertices": [{"position": [1, "x", 3]}]}]})",
     "meshes[0].vertices[0].position[1]: expected a number (or \"inf\", \"-inf\", \"nan:\" and 8 hexadecimal digits)"},
    {R"({"meshes": [{"vertices": [{"position": [1, "nan:7f80000", 3]}]}]})",
     "meshes[0].vertices[0].position[1]: expected a number (or \"inf\", \"-inf\", \"nan:\" and 8 hexadecimal digits)"},
    {R"({"meshes": [{"vertices": [{"position": [1, "nan:7f800000", 3]}]}]})",
     "meshes[0].vertices[0].position[1]: \"nan:7f800000\" is not the bit pattern of a NaN"},
    {R"({"meshes": [{"vertices": [{"position": [1, 2, 1e39]}]}]})",
     "meshes[0].vertices[0].position[2]: number beyond the float range (1e+39)"},
    {R"({"meshes": [{"vertices": [{"position": [1, 2, -3.4028236e38]}]}]})",
     "meshes[0].vertices[0].position[2]: number beyond the float range (-3.4028236e+38)"},
    {R"({"meshes": [{"vertices": [{"texcoord": [1, 2, 3]}]}]})", "meshes[0].vertices[0].texcoord: expected 2 numbers"},
    {R"({"meshes": [{"vertices": [{"bone": null}]}]})", "meshes[0].vertices[0].bone: expected an integer"},
    {R"({"meshes": [{"vertices": [{"bones": [1, 2]}]}]})", "meshes[0].vertices[0].bones: expected 3 integers"},
    {R"({"meshes": [{"vertices": [{"weights": [50, 30.5, 20]}]}]})",
     "meshes[0].vertices[0].weights[1]: expected an integer"},
    {R"({"meshes": [{"normals": [[0, 0]]}]})", "meshes[0].normals[0]: expected 3 numbers"},
    {R"({"meshes": [{"vertices": [{}, {}, {}], "triangles": [{"vertices": [0, 1, 3]}]}]})",
     "meshes[0].triangles[0].vertices[2]: vertex 3 does not exist (the mesh has 3 vertices)"},
    {R"({"meshes": [{"vertices": [{}], "triangles": [{"vertices": [0, 1]}]}]})",
     "meshes[0].triangles[0].vertices: expected 3 indices"},
    {R"({"meshes": [{"triangles": [{"vertices": [0, 0, 1]}]}]})",
     "meshes[0].triangles[0].vertices[2]: vertex 1 does not exist (the mesh has 0 vertices)"},
    {R"({"meshes": [{"vertices": [{}], "triangles": [{"vertices": [0, 65536, 0]}]}]})",
     "meshes[0].triangles[0].vertices[1]: integer 65536 out of range (0 to 65535)"},
    {R"({"meshes": [{"vertices": [{}], "triangles": [{"vertices": [-1, 0, 0]}]}]})",
     "meshes[0].triangles[0].vertices[0]: integer -1 out of range (0 to 65535)"},
    {R"({"meshes": [{"normals": [[0, 0, 1]], "triangles": [{"normals": [0, 1, 0]}]}]})",
     "meshes[0].triangles[0].normals[1]: normal 1 does not exist (the mesh has 1 normal)"},
    {R"({"meshes": [{"triangles": [{"normals": [0, 0, 2]}]}]})",
     "meshes[0].triangles[0].normals[2]: normal 2 does not exist (the mesh has 0 normals)"},
    {R"({"meshes": [{"triangles": [{"smoothing_group": true}]}]})",
     "meshes[0].triangles[0].smoothing_group: expected an integer"},
    {R"({"meshes": [{"triangles": [{"texcoords": [[0, 0], [0, 0]]}]}]})",
     "meshes[0].triangles[0].texcoords: expected 3 corners"},
    {R"({"meshes": [{"triangles": [{"corner_normals": [[0, 0, 1], [0, 0, 1], [0, 1]]}]}]})",
     "meshes[0].triangles[0].corner_normals[2]: expected 3 numbers"},
    {R"({"bones": [{"parent": 1}]})", "bones[0].parent: expected a string"},
    {R"({"bones": [{"rotation": "inf"}]})", "bones[0].rotation: expected 3 numbers"},
    {R"({"bones": [{"position_keys": {}}]})", "bones[0].position_keys: expected an array"},
    {R"({"bones": [{"position_keys": [{"frame": "one"}]}]})",
     "bones[0].position_keys[0].frame: expected a number (or \"inf\", \"-inf\", \"nan:\" and 8 hexadecimal digits)"},
    {R"({"bones": [{}, {"rotation_keys": [{}, {"value": [1, 2, 3, 4]}]}]})",
     "bones[1].rotation_keys[1].value: expected 3 numbers"},
    {R"({"bones": [{"rotation_keys": [{"time": 1}]}]})", "bones[0].rotation_keys[0].time: unknown field"},
};

TEST(model_json, invalid_models_are_refused_with_their_path)
{
    for (const invalid& c : invalid_models) {
        SCOPED_TRACE(c.json);
        // Parsed outside the try block, so a row that is not JSON at all fails with the parser's
        // own exception.
        json j = json::parse(c.json);
        try {
            from_json(j);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(model_json, text_that_is_not_utf8_is_refused)
{
    // The parser refuses such text; a value built in code can still hold it.
    json j = json::object();
    // json::object and json::array are spelled out because nlohmann guesses between the two for
    // nested brace lists. The bad byte follows b, i and p, hence byte 3 in the message.
    j["bones"] = json::array({json::object({{"name", std::string("bip\xFF")}})});
    try {
        from_json(j);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bones[0].name: not valid UTF-8 (at byte 3)");
    }
}

}  // namespace
