// Documents as a user meets them through the brakka program: what it writes passes the glTF
// validator, and glTF files of other tools import like any other file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gltf_validator.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"

using namespace brakka;

namespace {

const std::string bin = BRAKKA_BIN_DIR;
const std::string samples = std::string(BRAKKA_SOURCE_DIR) + "/samples";

class document_cli : public program_test {
protected:
    // Gives the model in a document as the show command prints it. The check is an EXPECT because
    // gtest's ASSERT macros need a function returning void, and the last parse argument turns
    // exceptions off, so unreadable output yields a discarded value.
    nlohmann::json json_of(const std::string& doc)
    {
        run_result shown = brakka({"show", doc, "--json"});
        EXPECT_EQ(shown.status, 0) << shown.err;
        return nlohmann::json::parse(shown.out, nullptr, false);
    }
};

// A glTF file as another tool writes it: one triangle, its buffer in a file beside it.
void write_foreign_triangle(const temp_dir& dir, const std::string& name, const char* mesh_name)
{
    // Nine floats take bytes 0 to 35 and three 16-bit indices bytes 36 to 41; the last two bytes
    // are padding up to 44. A test below changes an index by its place in this layout.
    std::vector<uint8_t> data(44, 0);
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[3] = {0, 1, 2};
    std::memcpy(data.data(), positions, sizeof positions);
    std::memcpy(data.data() + 36, indices, sizeof indices);
    ASSERT_TRUE(dir.write(name + ".bin", data));
    // The buffer is named by a relative URI, so the two files have to stay in the same directory.
    // The single material, index 0 in each file written here, lets the tests see how indices move
    // when files are joined.
    nlohmann::json doc = {
        {"asset", {{"version", "2.0"}, {"generator", "another tool"}}},
        {"buffers", {{{"uri", name + ".bin"}, {"byteLength", 44}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}},
          {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 6}}}},
        {"accessors",
         {{{"bufferView", 0},
           {"componentType", 5126},
           {"count", 3},
           {"type", "VEC3"},
           {"min", {0, 0, 0}},
           {"max", {1, 1, 0}}},
          {{"bufferView", 1}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}}}},
        {"materials", {{{"name", "paint"}}}},
        {"meshes",
         {{{"name", mesh_name},
           {"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}, {"material", 0}}}}}}},
        {"nodes", {{{"mesh", 0}}}},
        {"scenes", {{{"nodes", {0}}}}},
        {"scene", 0},
    };
    ASSERT_TRUE(dir.write(name + ".gltf", doc.dump()));
}

}  // namespace

TEST_F(document_cli, every_document_of_the_samples_passes_the_validator)
{
    ASSERT_EQ(brakka({"import", samples + "/box.object", "-o", "box.glb"}).status, 0);
    ASSERT_EQ(brakka({"import", samples + "/box.object", "-o", "box.gltf"}).status, 0);
    // The skeleton documents come before the walk imports, which read skeleton.glb through --into.
    ASSERT_EQ(brakka({"make", samples + "/skeleton.json", "-o", "skeleton.glb"}).status, 0);
    ASSERT_EQ(brakka({"make", samples + "/skeleton.json", "-o", "skeleton.gltf"}).status, 0);
    ASSERT_EQ(brakka({"import", samples + "/walk.skl", "--into", "skeleton.glb", "-o", "walk.glb"}).status, 0);
    ASSERT_EQ(brakka({"import", samples + "/walk.skl", "--into", "skeleton.glb", "-o", "walk.gltf"}).status, 0);
    ASSERT_EQ(brakka({"import", samples + "/actor.ogf", "-o", "actor.glb"}).status, 0);
    ASSERT_EQ(brakka({"import", samples + "/barrel.ogf", "-o", "barrel.glb"}).status, 0);
    ASSERT_EQ(brakka({"import", samples + "/grass.dm", "-o", "grass.glb"}).status, 0);
    ASSERT_EQ(brakka({"import", samples + "/stalker.ogf", "--answer", "yes", "-o", "stalker.glb"}).status, 0);
    for (const char* name : {"box.glb", "box.gltf", "skeleton.glb", "skeleton.gltf", "walk.glb", "walk.gltf",
                             "actor.glb", "barrel.glb", "grass.glb", "stalker.glb"}) {
        SCOPED_TRACE(name);
        validator_report report = validate_gltf(dir.file(name));
        // Both FAIL and GTEST_SKIP return from the test, so a validator that cannot run ends the
        // loop at the first name: as a failure where it is required, otherwise as a skip.
        if (!report.ran) {
            if (validator_required())
                FAIL() << "the glTF validator cannot run: " << report.problem;
            GTEST_SKIP() << "glTF validator not run: " << report.problem;
        }
        EXPECT_EQ(report.errors, 0) << report.text;
        // Warnings count as failures too, so a document that is merely valid is not enough.
        EXPECT_EQ(report.warnings, 0) << report.text;
    }
}

TEST_F(document_cli, a_foreign_gltf_imports_into_the_model)
{
    write_foreign_triangle(dir, "scene", "sheet");
    ASSERT_EQ(brakka({"make", samples + "/skeleton.json", "-o", "skeleton.glb"}).status, 0);
    run_result imported = brakka({"import", "scene.gltf", "--into", "skeleton.glb", "-o", "both.glb"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    nlohmann::json m = json_of("both.glb");
    // The three bones come from the skeleton and the mesh from the scene: the scene's node adds no
    // bone, and the skeleton's comment is kept.
    ASSERT_EQ(m["bones"].size(), 3u);
    ASSERT_EQ(m["meshes"].size(), 1u);
    EXPECT_EQ(m["meshes"][0]["name"], "sheet");
    EXPECT_EQ(m["meshes"][0]["material"], 0);
    EXPECT_EQ(m["meshes"][0]["triangles"].size(), 1u);
    EXPECT_EQ(m["materials"][0]["name"], "paint");
    EXPECT_EQ(m["comment"], "three bones for walk.skl");

    // Twice: the second's material indices follow the first's materials.
    write_foreign_triangle(dir, "other", "second");
    ASSERT_EQ(brakka({"import", "both.glb", "other.gltf", "-o", "three.glb"}).status, 0);
    m = json_of("three.glb");
    ASSERT_EQ(m["meshes"].size(), 2u);
    // Both files call their material "paint" and use it as index 0. The second mesh must get 0 + 1
    // = 1, so equal names are not merged and the index shifts by the materials already there.
    EXPECT_EQ(m["meshes"][1]["material"], 1);
    EXPECT_EQ(m["bones"].size(), 3u);
}

TEST_F(document_cli, a_refused_document_adds_nothing)
{
    write_foreign_triangle(dir, "good", "kept");
    write_foreign_triangle(dir, "bad", "lost");
    // Its triangle names a vertex it does not have.
    std::vector<uint8_t> data = dir.read("bad.bin");
    ASSERT_EQ(data.size(), 44u);
    // Byte 40 is the low byte of the third index, at 36 + 2 * 2, so the list becomes 0, 1, 9. That
    // is the "index 9 (at 2)" of the expected message.
    data[40] = 9;
    ASSERT_TRUE(dir.write("bad.bin", data));
    // The length is given because the text contains zero bytes, at which a plain string would end.
    // Eight bytes hold the magic and the version but not the total length that completes the
    // 12-byte header.
    ASSERT_TRUE(dir.write("cut.glb", std::string("glTF\x02\0\0\0", 8)));
    run_result r = brakka({"import", "good.gltf", "bad.gltf", "cut.glb", "--json", "-o", "out.glb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.gltf: mesh 0 (\"lost\") primitive 0: index 9 (at 2) is past its 3 vertices"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cut.glb: truncated glTF binary header"), std::string::npos) << r.err;
    // The model is shown as the imports left it, and no document of a failed import is written.
    EXPECT_FALSE(dir.exists("out.glb"));
    EXPECT_NE(r.err.find("out.glb: not written, since an import failed"), std::string::npos) << r.err;
    // The JSON is printed although the run failed, so the model in memory can be checked without a
    // document.
    nlohmann::json m = nlohmann::json::parse(r.out);
    ASSERT_EQ(m["meshes"].size(), 1u);
    EXPECT_EQ(m["meshes"][0]["name"], "kept");
    // Each foreign file brings a material of its own, so a count of one shows that the refused
    // file left not even its material behind.
    EXPECT_EQ(m["materials"].size(), 1u);
}

namespace {

// One skinned triangle of another tool whose index or joint list has a component type glTF does
// not allow there, holding -1 (its buffer in a file beside it).
void write_signed_triangle(const temp_dir& dir, const std::string& name, int index_type, int joint_type)
{
    // Types 5120 and 5121 are one byte wide; the others passed here, 5122 and 5123, are two.
    auto size_of = [](int type) { return type == 5120 || type == 5121 ? 1 : 2; };
    // Positions take 36 bytes, the indices a slot of 8, the joints four per vertex and the weights
    // 48. With one-byte joints that is 36 + 8 + 12 + 48 = 104, with two-byte joints 116. The index
    // slot is 8 for either width, which keeps the joints at 44 and the float weights on a multiple
    // of four.
    std::vector<uint8_t> data(36 + 8 + 12 * size_of(joint_type) + 48, 0);
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::memcpy(data.data(), positions, sizeof positions);
    size_t at = 36;
    for (int i = 0; i != 3; ++i) {
        // The indices are 0, 1, -1. In the joint cases, whose index type is the unsigned 5123, the
        // last one reads as 65535, past the three vertices, yet the message expected there is the
        // one about JOINTS_0.
        int16_t v = int16_t(i == 2 ? -1 : i);
        std::memcpy(data.data() + at + size_t(i * size_of(index_type)), &v, size_t(size_of(index_type)));
    }
    size_t joints_at = 44;
    int16_t minus_one = -1;
    // Only a signed joint type gets the -1, in the first joint of the second vertex, four
    // components in. For the index cases the joints all stay 0, the one joint the skin has.
    if (joint_type == 5120 || joint_type == 5122)
        std::memcpy(data.data() + joints_at + size_t(4 * size_of(joint_type)), &minus_one, size_t(size_of(joint_type)));
    size_t weights_at = joints_at + 12 * size_t(size_of(joint_type));
    // The first of the four weights is 1 for each vertex, so the weights add up to one and the -1
    // joint carries the full weight of its vertex.
    for (size_t v = 0; v != 3; ++v) {
        const float one = 1.0f;
        std::memcpy(data.data() + weights_at + v * 16, &one, 4);
    }
    ASSERT_TRUE(dir.write(name + ".bin", data));
    // The order of the accessors matters: indices are number 1 and JOINTS_0 number 2, as the
    // expected messages name them. The skin's only joint is node 1.
    nlohmann::json doc = {
        {"asset", {{"version", "2.0"}, {"generator", "another tool"}}},
        {"buffers", {{{"uri", name + ".bin"}, {"byteLength", data.size()}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}},
          {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 3 * size_of(index_type)}},
          {{"buffer", 0}, {"byteOffset", joints_at}, {"byteLength", 12 * size_of(joint_type)}},
          {{"buffer", 0}, {"byteOffset", weights_at}, {"byteLength", 48}}}},
        {"accessors",
         {{{"bufferView", 0},
           {"componentType", 5126},
           {"count", 3},
           {"type", "VEC3"},
           {"min", {0, 0, 0}},
           {"max", {1, 1, 0}}},
          {{"bufferView", 1}, {"componentType", index_type}, {"count", 3}, {"type", "SCALAR"}},
          {{"bufferView", 2}, {"componentType", joint_type}, {"count", 3}, {"type", "VEC4"}},
          {{"bufferView", 3}, {"componentType", 5126}, {"count", 3}, {"type", "VEC4"}}}},
        {"meshes",
         {{{"name", "hostile"},
           {"primitives", {{{"attributes", {{"POSITION", 0}, {"JOINTS_0", 2}, {"WEIGHTS_0", 3}}}, {"indices", 1}}}}}}},
        {"skins", {{{"joints", {1}}}}},
        {"nodes", {{{"mesh", 0}, {"skin", 0}}, {{"name", "bone"}}}},
        {"scenes", {{{"nodes", {0, 1}}}}},
        {"scene", 0},
    };
    ASSERT_TRUE(dir.write(name + ".gltf", doc.dump()));
}

}  // namespace

// A signed index of -1 crashed the program, and a signed joint of -1 was read before the joint
// table: each is refused with the accessor named, whatever the command, and nothing is added.
TEST_F(document_cli, signed_indices_and_joints_are_refused_by_every_command)
{
    // Each case spoils one list and gives the other an allowed type, 5123 for indices or 5121 for
    // joints, so the reason can only come from the list it names.
    const struct {
        const char* name;
        int index_type, joint_type;
        const char* reason;
    } cases[] = {
        {"short_indices", 5122, 5121, "indices (accessor 1): SHORT components are not allowed"},
        {"byte_indices", 5120, 5121, "indices (accessor 1): BYTE components are not allowed"},
        {"byte_joints", 5123, 5120, "JOINTS_0 (accessor 2): BYTE components are not allowed"},
        {"short_joints", 5123, 5122, "JOINTS_0 (accessor 2): SHORT components are not allowed"},
    };
    write_foreign_triangle(dir, "good", "kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".gltf";
        write_signed_triangle(dir, c.name, c.index_type, c.joint_type);
        const std::string reason = file + ": mesh 0 (\"hostile\") primitive 0 " + c.reason;
        // The file is met as a later input after a good one, as the document to show, as the base
        // that --into adds to, and as the source of a conversion.
        std::vector<std::vector<std::string>> commands = {
            {"import", "good.gltf", file, "-o", "out.glb"},
            {"show", file},
            {"import", "good.gltf", "--into", file, "-o", "out.glb"},
            {"convert", file, "-o", "out.object"},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + " " + command[1]);
            // Removed before each command, so an out.glb found afterwards was written by that
            // command. Removing a file that does not exist is no error.
            std::filesystem::remove(dir.file("out.glb"));
            run_result r = brakka(command);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
            EXPECT_FALSE(dir.exists("out.object"));
            // What a failed import leaves, if anything, holds only the good file's triangle.
            if (dir.exists("out.glb")) {
                nlohmann::json m = json_of("out.glb");
                ASSERT_EQ(m["meshes"].size(), 1u);
                EXPECT_EQ(m["meshes"][0]["name"], "kept");
            }
        }
    }
}
