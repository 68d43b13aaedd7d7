// The game's textures in documents, as a user meets them through the brakka program: the
// textures folder from --textures or the alias file, the summary naming textures as the game
// does, and a texture that cannot be shown costing one warning and nothing else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dds_fixtures.h"
#include "game_model_files.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"

using namespace brakka;

namespace {

// The game's textures below the root, in the mixed case of a folder unpacked on Linux.
const char alias_file[] = "$logs$ = true| false| $fs_root$| logs\\\r\n"
                          "$game_textures$ = true| false| $fs_root$| Gamedata\\Textures\\\r\n";

// Gives each test a root folder with a two-mesh model, npc.ogf, whose first texture exists below
// the alias file's textures folder and whose second does not. One import therefore covers both a
// texture that is shown and one that is warned about, and tests change the outcome by adding files
// or options. The helpers read a written .glb back as JSON and count messages in the program's
// output.
class texture_cli : public program_test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
        // The folder is spelled three ways: Gamedata\Textures in the alias file,
        // gamedata/textures/Act on disk and act\act_stalker_1 in the model. The texture is found
        // only if the lookup ignores case.
        ASSERT_TRUE(dir.write("gamedata/textures/Act/ACT_Stalker_1.dds", known_texture(dds_kind::dxt5).file));
        // The two meshes differ only in their texture, and their order makes the body material 0
        // and the head material 1.
        ogf_model body = ogf_model::plain("act\\act_stalker_1", "models\\model", triangle_vertices(), {0, 1, 2});
        ogf_model head = ogf_model::plain("act\\act_head", "models\\model", triangle_vertices(), {0, 1, 2});
        ASSERT_TRUE(dir.write("npc.ogf", ogf_model::hierarchy({body, head}).bytes()));
    }
    // The JSON of a .glb document.
    nlohmann::json json_of(const std::string& name) const
    {
        // A .glb starts with a 12-byte header, followed by the first chunk's 4-byte length and
        // 4-byte type, so the JSON begins at byte 20. A shorter file gives a null value.
        std::vector<uint8_t> bytes = dir.read(name);
        if (bytes.size() < 20)
            return nullptr;
        uint32_t length;
        // The length is stored little-endian and copied as it lies, which reads correctly on a
        // little-endian machine.
        std::memcpy(&length, bytes.data() + 12, 4);
        // The last argument turns parse exceptions off: malformed text gives a discarded value,
        // and the test's own checks then fail.
        return nlohmann::json::parse(bytes.begin() + 20, bytes.begin() + 20 + length, nullptr, false);
    }
    size_t lines_of(const std::string& text, const std::string& part) const
    {
        size_t n = 0;
        // This counts occurrences, not lines, so the part passed in should appear at most once per
        // line. The search moves on by one character, so overlapping matches count too.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

}  // namespace

TEST_F(texture_cli, the_alias_files_textures_folder_is_found_and_shown_as_the_game_names_textures)
{
    run_result r = brakka({"import", "npc.ogf", "-o", "npc.glb"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary shows the path as it is spelled on disk, while the texture keeps the model's
    // spelling.
    std::string found = dir.file("gamedata/textures/Act/ACT_Stalker_1.dds");
    EXPECT_NE(r.out.find("  0 \"material00\": texture \"act\\act_stalker_1\", file \"" + found + "\"\n"),
              std::string::npos)
        << r.out;
    // The line break right after the name proves that no file is shown for the missing texture.
    EXPECT_NE(r.out.find("  1 \"material01\": texture \"act\\act_head\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(lines_of(r.err, "brakka: texture "), 1u) << r.err;
    EXPECT_NE(r.err.find("brakka: texture act\\act_head: no act\\act_head.dds in "), std::string::npos) << r.err;

    nlohmann::json doc = json_of("npc.glb");
    ASSERT_EQ(doc["images"].size(), 1u);
    EXPECT_EQ(doc["images"][0]["name"], "act\\act_stalker_1");
    EXPECT_EQ(doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 0);
    EXPECT_FALSE(doc["materials"][1]["pbrMetallicRoughness"].contains("baseColorTexture"));
    // The host model keeps the importer's path, which the exporter reads.
    run_result json = brakka({"show", "npc.glb", "--json"});
    // Four backslashes here are two in the output, which is one backslash escaped in JSON. The
    // path keeps the alias file's spelling of the folder, not the one on disk.
    EXPECT_NE(json.out.find("Gamedata\\\\Textures\\\\act\\\\act_stalker_1.dds\""), std::string::npos) << json.out;
}

TEST_F(texture_cli, textures_given_or_turned_off)
{
    // This folder holds only the head, the reverse of the alias file's folder. The single image
    // named act_head shows that --textures replaces that folder and does not add to it.
    ASSERT_TRUE(dir.write("mine/act/act_head.dds", known_texture(dds_kind::bgr24).file));
    run_result given = brakka({"import", "npc.ogf", "--textures", "mine", "-o", "given.glb"});
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_NE(given.out.find("texture \"act\\act_head\", file \"mine/act/act_head.dds\""), std::string::npos)
        << given.out;
    nlohmann::json doc = json_of("given.glb");
    ASSERT_EQ(doc["images"].size(), 1u);
    EXPECT_EQ(doc["images"][0]["name"], "act\\act_head");

    run_result off = brakka({"import", "npc.ogf", "--no-textures", "-o", "off.gltf"});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out.find(", file "), std::string::npos) << off.out;
    EXPECT_EQ(off.err.find("brakka: texture"), std::string::npos) << off.err;
    // A .gltf is JSON as a whole, so it is parsed directly, without json_of.
    EXPECT_FALSE(nlohmann::json::parse(dir.read("off.gltf")).contains("images"));

    // Contradictory options and a missing folder both end with status 2, unlike a missing texture,
    // which leaves the status at 0.
    EXPECT_EQ(brakka({"import", "npc.ogf", "--textures", "mine", "--no-textures"}).status, 2);
    EXPECT_EQ(brakka({"import", "npc.ogf", "--textures", "no such folder"}).status, 2);
}

TEST_F(texture_cli, a_damaged_texture_costs_one_warning_and_never_the_document)
{
    // The text is 11 bytes long, the size the warning reports. It takes the place of the missing
    // head, so the count stays at one warning and the body is still shown.
    ASSERT_TRUE(dir.write("gamedata/textures/Act/act_head.dds", std::string("DDS garbage")));
    run_result r = brakka({"import", "npc.ogf", "-o", "npc.glb"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.err, "brakka: texture "), 1u) << r.err;
    EXPECT_NE(r.err.find("act_head.dds: not a DDS file: 11 bytes"), std::string::npos) << r.err;
    nlohmann::json doc = json_of("npc.glb");
    ASSERT_EQ(doc["images"].size(), 1u);
    EXPECT_EQ(doc["images"][0]["name"], "act\\act_stalker_1");
}

TEST_F(texture_cli, make_and_a_folder_conversion_to_documents_show_textures_too)
{
    // The JSON printed by the import becomes the input of make, so the texture names have to
    // survive that round trip.
    ASSERT_TRUE(dir.write("npc.json", brakka({"import", "npc.ogf", "--json"}).out));
    ASSERT_EQ(brakka({"make", "npc.json", "-o", "made.glb"}).status, 0);
    EXPECT_EQ(json_of("made.glb")["images"].size(), 1u);
    ASSERT_EQ(brakka({"make", "npc.json", "-o", "bare.glb", "--no-textures"}).status, 0);
    EXPECT_FALSE(json_of("bare.glb").contains("images"));

    ASSERT_TRUE(dir.write("in/npc.ogf", dir.read("npc.ogf")));
    // Again only the head is in this folder, so the image's name tells which folder the batch
    // conversion used.
    ASSERT_TRUE(dir.write("mine/act/act_head.dds", known_texture(dds_kind::bgr24).file));
    run_result batch = brakka({"convert", "in", "-o", "out", "--to", "glb", "--textures", "mine"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    nlohmann::json doc = json_of("out/npc.glb");
    ASSERT_EQ(doc["images"].size(), 1u);
    EXPECT_EQ(doc["images"][0]["name"], "act\\act_head");
}
