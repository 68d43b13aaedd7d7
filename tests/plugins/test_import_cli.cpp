// The importer plug-in as a user meets it: through the brakka program, its log and its
// alias file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "object_fixtures.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_skl_motion.h"

using namespace brakka;

namespace {

// Runs the built brakka executable as a separate process and judges the importer plug-in by exit
// status, standard error, the JSON on standard output and the log file. A test first puts its
// input files, and in most cases the alias file, into a temporary folder, then starts the program
// with that folder as its root. State passes from one run to the next only through files there,
// such as a .glb saved by one command and read by another. That makes the order of the commands
// within a test matter.
const std::string program = std::string(BRAKKA_BIN_DIR) + "/brakka";

const char alias_file[] = "$logs$ = true| false| $fs_root$| custom\\Logs\\\r\n"
                          "$game_meshes$ = true| false| $fs_root$| meshes\\\r\n";

// GoogleTest builds a new fixture object for each test, so each one starts with its own temp_dir
// and no alias file or log left by another.
class import_cli : public ::testing::Test {
protected:
    // The program with the test's folder as the host's own folder.
    run_result brakka(std::vector<std::string> args)
    {
        // The option goes in front of the subcommand, so a test passes only the part a user would
        // type after it.
        args.insert(args.begin(), {"--root", dir.path()});
        return run_program(program, args, dir.path());
    }
    std::string log_file() const { return read_text_file(dir.file("custom/logs/pelkoImport.log")); }
    // Throws when the output is not JSON, which GoogleTest reports as a failure of the test. Tests
    // that need a good run therefore assert the status first, so that the program's own error text
    // is shown.
    nlohmann::json json_of(const run_result& r) const { return nlohmann::json::parse(r.out); }

    temp_dir dir;
};

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after the last match, not behind it, so overlapping matches
    // count too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Writes a two-bone skeleton: "root", and a child with the given name one unit above it. The name
// goes into the JSON unescaped, so it must hold no quotes or backslashes. A failed ASSERT here
// leaves only this helper, not the test that called it.
void write_skeleton(const temp_dir& dir, const char* name)
{
    ASSERT_TRUE(dir.write("skeleton.json",
                          std::string(R"({"bones": [{"name": "root"}, {"name": ")") + name +
                              R"(", "parent": "root", "position": [0, 1, 0]}]})"));
}

void write_motion(const temp_dir& dir, const char* file, const char* bone)
{
    xr_skl_motion motion;
    motion.name() = "wave";
    motion.frame_end() = 4;
    auto bm = std::make_unique<xr_bone_motion>(bone);
    // The y position of 1 equals the child's rest position in write_skeleton(), which is why the
    // imported position key is expected to be zero.
    bm->envelope(xr_bone_motion::env_position_y).insert_key(0, 1);
    bm->envelope(xr_bone_motion::env_rotation_y).insert_key(0, 0.5f);
    motion.bone_motions().push_back(std::move(bm));
    ASSERT_TRUE(motion.save_skl(dir.file(file).c_str()));
}

}  // namespace

TEST_F(import_cli, files_it_cannot_read_fail_and_are_logged_with_their_full_path)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    // Four ways to fail: an extension the importer does not take, no extension, a known extension
    // in capitals over bad contents, and a file that is not there.
    for (const char* name : {"x.txt", "model", "a.OGF", "missing.object"}) {
        SCOPED_TRACE(name);
        if (std::string(name) != "missing.object") {
            ASSERT_TRUE(dir.write(name, std::string("not a model")));
        }
        run_result r = brakka({"import", name});
        EXPECT_EQ(r.status, 1);
        // Standard error ends the line with \n and the log file with \r\n, so the shared text is
        // kept without an ending.
        const std::string line = "can't import " + dir.file(name);
        EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
        // The log folder did not exist: it is made (in lower case), and the file starts anew.
        const std::string log = log_file();
        EXPECT_EQ(log.rfind("brakka: log started (console and pelkoImport.log)\r\n", 0), 0u) << log;
        EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << log;
        // Still one on the fourth pass, although the folder and the log of the earlier runs
        // remain: each run replaces the log instead of appending to it.
        EXPECT_EQ(count_of(log, "log started"), 1u);
    }
}

TEST_F(import_cli, without_an_alias_file_the_plugin_says_so_once_and_logs_to_the_console)
{
    ASSERT_TRUE(dir.write("a.txt", std::string("x")));
    ASSERT_TRUE(dir.write("b.txt", std::string("x")));
    // Both files go into one run, because the point is that the file system complaint comes once
    // per run while the import failure comes once per file.
    run_result r = brakka({"import", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_of(r.err, "can't initialize the file system"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "brakka: log started (console only)\n"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "can't import "), 2u);
}

TEST_F(import_cli, an_object_brings_its_surfaces_as_materials_and_its_groups_as_empty_meshes)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    std::unique_ptr<xr_object> object = make_rich_object();
    ASSERT_TRUE(dir.write("rich.OBJECT", object_file_bytes(*object)));
    run_result r = brakka({"import", "rich.OBJECT", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json model = json_of(r);
    ASSERT_EQ(model["materials"].size(), object->surfaces().size());
    for (size_t i = 0; i != object->surfaces().size(); ++i) {
        const xr_surface& s = *object->surfaces()[i];
        EXPECT_EQ(model["materials"][i]["name"], s.name());
        EXPECT_EQ(model["materials"][i]["diffuse_texture"], s.texture());
        // rfind with position 0 can match only at the start, so this checks that the comment
        // begins with the shader line and leaves the rest open.
        EXPECT_EQ(model["materials"][i]["comment"].get<std::string>().rfind("eshader = " + s.eshader() + "\n", 0), 0u);
    }
    // A host mesh is expected for each surface map of each object mesh, so the count is the sum
    // over the meshes and not the number of meshes.
    size_t groups = 0;
    for (const auto& mesh : object->meshes())
        groups += mesh->surfmaps().size();
    ASSERT_EQ(model["meshes"].size(), groups);
    EXPECT_TRUE(model["meshes"][0]["vertices"].empty());
}

TEST_F(import_cli, a_damaged_object_leaves_the_model_as_it_was)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    write_skeleton(dir, "spine");
    ASSERT_EQ(brakka({"make", "skeleton.json", "-o", "before.glb"}).status, 0);
    // The reference is what the program shows for the saved file, so the later comparison is
    // between two outputs of the same form.
    const nlohmann::json before = json_of(brakka({"show", "before.glb", "--json"}));

    std::vector<uint8_t> bytes = object_file_bytes(*make_rich_object());
    // One cut loses two thirds of the file and the other just its last byte, so damage found early
    // and damage found at the very end must both leave the model alone.
    for (size_t cut : {bytes.size() / 3, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(dir.write("cut.object", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)));
        run_result r = brakka({"import", "cut.object", "--into", "before.glb", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("can't import " + dir.file("cut.object")), std::string::npos) << r.err;
        // With --json the model is printed even though the import failed and the status is 1.
        EXPECT_EQ(json_of(r), before);
    }
}

TEST_F(import_cli, a_motion_becomes_keys_on_the_bones_of_a_saved_skeleton)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    write_skeleton(dir, "spine");
    ASSERT_EQ(brakka({"make", "skeleton.json", "-o", "skeleton.glb"}).status, 0);
    write_motion(dir, "wave.skl", "spine");
    write_motion(dir, "stranger.skl", "tail");

    run_result r = brakka({"import", "wave.skl", "--into", "skeleton.glb", "-o", "waved.glb", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json model = json_of(r);
    EXPECT_EQ(model["total_frames"], 4);
    // Bones keep the order of the skeleton file, so index 1 is "spine" and index 0 is "root",
    // which the motion does not mention.
    const nlohmann::json& spine = model["bones"][1];
    ASSERT_EQ(spine["position_keys"].size(), 1u);
    ASSERT_EQ(spine["rotation_keys"].size(), 1u);
    // The key was set at time 0 and arrives at frame 1: host frames count from one.
    EXPECT_EQ(spine["rotation_keys"][0]["frame"], 1.0);
    // At its rest position the bone's position key is zero; the heading turns it about y.
    EXPECT_EQ(spine["position_keys"][0]["value"], nlohmann::json::parse("[0, 0, 0]"));
    EXPECT_NEAR(spine["rotation_keys"][0]["value"][1].get<double>(), -0.5, 1e-6);
    EXPECT_TRUE(model["bones"][0]["position_keys"].empty());

    // A motion of a bone the skeleton lacks changes nothing.
    run_result failed = brakka({"import", "stranger.skl", "--into", "waved.glb", "--json"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("can't import " + dir.file("stranger.skl")), std::string::npos);
    // waved.glb is read back from disk here, so equality also shows that the keys survived being
    // saved.
    EXPECT_EQ(json_of(failed), model);
}

TEST_F(import_cli, the_program_lists_the_importer)
{
    run_result r = brakka({"plugins"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pelkoImport_conv"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("129"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("S.T.A.L.K.E.R. NPC (ShoC <-> CS,CoP)"), std::string::npos) << r.out;
}

TEST_F(import_cli, game_and_detail_models_load_and_are_converted)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    ASSERT_TRUE(dir.write("static.ogf", sample_ogf4_static()));
    ASSERT_TRUE(dir.write("old.ogf", sample_ogf3_static()));
    ASSERT_TRUE(dir.write("grass.dm", sample_dm()));
    for (const char* name : {"static.ogf", "old.ogf", "grass.dm"}) {
        SCOPED_TRACE(name);
        run_result r = brakka({"import", name, "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Exit status 0 alone would not show a complaint that was printed on the way, so the error
        // text is searched as well.
        EXPECT_EQ(r.err.find("can't import"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("[bug]"), std::string::npos) << r.err;
        nlohmann::json model = json_of(r);
        ASSERT_EQ(model["meshes"].size(), 1u) << r.out;
        EXPECT_FALSE(model["meshes"][0]["triangles"].empty()) << r.out;
    }
}
