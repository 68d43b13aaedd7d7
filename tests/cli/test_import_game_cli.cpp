// Game models through the brakka program, as a user imports them: the summary, the exact host
// model as JSON, and the character question answered from the command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <string>
#include <vector>

#include "game_model_files.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_ascii.h"

using namespace brakka;

namespace {

// Builds small game models in memory, writes them into the test's temporary folder, runs the
// import command on them and checks its exit status, output and error text. The fixture writes an
// alias file before each test, so that texture names resolve to a folder the test can predict.
// Tests of exact values parse the JSON output; others search the printed summary. The last test
// starts the program itself on a pseudo-terminal, because the question waits for a typed answer
// only when standard input is a terminal.
const std::string program = std::string(BRAKKA_BIN_DIR) + "/brakka";

const char alias_file[] = "$logs$ = true| false| $fs_root$| logs\\\r\n"
                          "$game_textures$ = true| false| $fs_root$| textures\\\r\n";

class import_game_cli : public program_test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its alias
    // file.
    void SetUp() override { ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file))); }
    // EXPECT is used because gtest's ASSERT macros return nothing and can't stand in a function
    // with a result. After a failed run the parse still happens, and output that isn't JSON
    // throws, which gtest reports as a failure too.
    nlohmann::json imported(const std::string& file, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"import", file, "--json"};
        args.insert(args.end(), more.begin(), more.end());
        run_result r = brakka(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    // The importer's paths are compared letter for letter and come out in lower case, while the
    // temporary folder's name may hold capitals. Whatever a test appends must be in lower case
    // already.
    std::string texture_folder() const { return ascii_lower(dir.path() + "\\textures\\"); }
};

ogf_model triangle_model(const std::string& texture = "act\\act_stalker_1")
{
    return ogf_model::plain(texture, "models\\model", triangle_vertices(), {0, 1, 2});
}

// Vertex 0 names bone 3 twice and vertex 1 is shared by bones 3 and 4, so a skeleton needs at
// least five bones for these to exist. The three-bone test relies on their being out of range.
ogf_model character(size_t bones, const std::vector<std::string>& names)
{
    ogf_model body = triangle_model();
    body.vertices[0].bones[0] = body.vertices[0].bones[1] = 3;
    body.vertices[1].bones[0] = 3, body.vertices[1].bones[1] = 4, body.vertices[1].weights[0] = 0.25f;
    return ogf_model::skeleton({body}, bone_chain(bones, names));
}

}  // namespace

TEST_F(import_game_cli, a_static_model_is_the_exact_host_model)
{
    // Values that print exactly, so that the whole model can be compared as text.
    ogf_model model = triangle_model();
    // Multiples of one eighth have exact binary forms, so no rounding digits appear in the JSON.
    const float uv[3][2] = {{0.125f, 0.25f}, {0.375f, 0.5f}, {0.625f, 0.75f}};
    for (size_t i = 0; i != 3; ++i)
        model.vertices[i].uv[0] = uv[i][0], model.vertices[i].uv[1] = uv[i][1];
    ASSERT_TRUE(dir.write("box.ogf", model.bytes()));
    // The host mirrors z, so the corner order is reversed to match: indices 0, 1, 2 become 2, 1,
    // 0. Texture coordinates follow their vertices, so corner 0 shows 0.625, 0.75 from vertex 2,
    // while normals are numbered in the new corner order.
    nlohmann::json expected = nlohmann::json::parse(R"({
      "comment": "", "total_frames": 0, "current_frame": 0,
      "materials": [{"name": "material00", "diffuse_texture": "",
                     "comment": "texture = act\\act_stalker_1.dds\r\nshader = models\\model"}],
      "meshes": [{
        "name": "mesh00", "material": 0, "comment": "",
        "vertices": [
          {"position": [1.0, 2.0, -3.0], "texcoord": [0.125, 0.25], "bone": -1, "bones": [-1, -1, -1], "weights": [0, 0, 0]},
          {"position": [4.0, 5.0, -6.0], "texcoord": [0.375, 0.5], "bone": -1, "bones": [-1, -1, -1], "weights": [0, 0, 0]},
          {"position": [7.0, 8.0, -9.0], "texcoord": [0.625, 0.75], "bone": -1, "bones": [-1, -1, -1], "weights": [0, 0, 0]}
        ],
        "normals": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]],
        "triangles": [{"vertices": [2, 1, 0], "normals": [0, 1, 2], "smoothing_group": 0,
                       "texcoords": [[0.625, 0.75], [0.375, 0.5], [0.125, 0.25]],
                       "corner_normals": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]}]
      }],
      "bones": []
    })");
    // The temporary folder is known only at run time, so this path can't stand in the literal
    // above.
    expected["materials"][0]["diffuse_texture"] = texture_folder() + "act\\act_stalker_1.dds";
    // Comparing text is stricter than comparing values: the JSON library holds 0 and 0.0 equal,
    // but they print differently. Object keys are sorted, so their order in the literal doesn't
    // matter.
    EXPECT_EQ(imported("box.ogf").dump(1), expected.dump(1));

    run_result summary = brakka({"import", "box.ogf"});
    EXPECT_EQ(summary.status, 0);
    EXPECT_NE(summary.out.find("  0 \"mesh00\": 3 vertices, 1 triangle, material 0\n"), std::string::npos)
        << summary.out;
}

TEST_F(import_game_cli, a_skinned_model_with_motions)
{
    ogf_model model = character(3, {"root", "spine", "head"});
    model.motions = {{"idle", 2}, {"run", 4}};
    model.user_data = "[collide]\r\n";
    ASSERT_TRUE(dir.write("npc.ogf", model.bytes()));
    nlohmann::json j = imported("npc.ogf");
    EXPECT_EQ(j["comment"], "[collide]\r\n");
    ASSERT_EQ(j["bones"].size(), 3u);
    EXPECT_EQ(j["bones"][1]["name"], "spine");
    EXPECT_EQ(j["bones"][1]["parent"], "root");
    EXPECT_EQ(j["bones"][1]["comment"], "materials\\spine");
    EXPECT_EQ(j["bones"][1]["position"], (nlohmann::json{1.0, 0.5, -0.25}));
    // The motions are only listed by name in the mesh comment; no keys are set, hence the zero
    // frame count and key counts below.
    EXPECT_EQ(j["meshes"][0]["comment"], " idle\r\n run\r\n");
    // Bone 3 is past this three-bone list: the vertex goes to the root.
    EXPECT_EQ(j["meshes"][0]["vertices"][0]["bone"], 0);
    EXPECT_EQ(j["total_frames"], 0);

    run_result summary = brakka({"import", "npc.ogf"});
    EXPECT_NE(summary.out.find("bones: 3\n  0 \"root\": 0 position keys, 0 rotation keys\n"), std::string::npos)
        << summary.out;
}

TEST_F(import_game_cli, a_progressive_model)
{
    std::vector<ogf_vertex> v = triangle_vertices();
    // The two triangles have opposite corner orders to show which one was read. The detail range
    // starts at index 3 and holds one triangle: 2, 1, 0, which the host order turns into 0, 1, 2.
    // Reading from index 0 would give 2, 1, 0 instead.
    ogf_model model = ogf_model::plain("lod", "s", v, {0, 1, 2, 2, 1, 0});
    model.type = 2;
    model.lod0_offset = 3;
    model.lod0_triangles = 1;
    ASSERT_TRUE(dir.write("p.ogf", model.bytes()));
    nlohmann::json j = imported("p.ogf");
    ASSERT_EQ(j["meshes"][0]["triangles"].size(), 1u);
    EXPECT_EQ(j["meshes"][0]["triangles"][0]["vertices"], (nlohmann::json{0, 1, 2}));
}

TEST_F(import_game_cli, a_hierarchical_model_and_an_ogf_v3_model)
{
    ogf_model h = ogf_model::hierarchy({triangle_model("a"), triangle_model("b")});
    ASSERT_TRUE(dir.write("h4.ogf", h.bytes()));
    ASSERT_TRUE(dir.write("h3.ogf", h.v3_bytes()));
    // Both files go into one model in a single run, so numbering carries on: the second file's
    // meshes are mesh02 and mesh03, and material 3 is its "b".
    run_result r = brakka({"import", "h4.ogf", "h3.ogf", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["meshes"].size(), 4u);
    ASSERT_EQ(j["materials"].size(), 4u);
    for (size_t i = 0; i != 4; ++i) {
        EXPECT_EQ(j["meshes"][i]["name"], "mesh0" + std::to_string(i));
        EXPECT_EQ(j["materials"][i]["name"], "material0" + std::to_string(i));
        EXPECT_EQ(j["meshes"][i]["vertices"][0]["position"], (nlohmann::json{1.0, 2.0, -3.0}));
    }
    EXPECT_EQ(j["materials"][3]["diffuse_texture"], texture_folder() + "b.dds");
}

TEST_F(import_game_cli, a_detail_model)
{
    ASSERT_TRUE(dir.write("grass.dm", dm_bytes("details\\blend", "detail\\grass", triangle_vertices(), {0, 1, 2})));
    nlohmann::json j = imported("grass.dm");
    EXPECT_EQ(j["materials"][0]["name"], "default");
    EXPECT_EQ(j["materials"][0]["diffuse_texture"], texture_folder() + "detail\\grass.dds");
    EXPECT_EQ(j["meshes"][0]["name"], "default");
    EXPECT_EQ(j["meshes"][0]["triangles"][0]["vertices"], (nlohmann::json{2, 1, 0}));
}

TEST_F(import_game_cli, the_character_question_is_answered_from_the_command_line)
{
    ASSERT_TRUE(dir.write("shoc.ogf", character(45, {"root", "bip01_pelvis"}).bytes()));
    // The question reaches the user in UTF-8.
    const std::string question = "Грузим модель НПС из ТЧ. Конвертировать в ЧН/ЗП?";
    // A yes adds two bones, 45 to 47, with root_stalker at the front; a no leaves the skeleton as
    // it was.
    struct row {
        std::vector<std::string> answer;
        size_t bones;
        const char* said;
    } rows[] = {
        {{"--yes"}, 47, "Yes"},
        {{"--answer", "yes"}, 47, "Yes"},
        {{"--no"}, 45, "No"},
        {{}, 45, "No"},  // standard input is no terminal: No
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.answer.empty() ? "no answer" : r.answer[0]);
        std::vector<std::string> args = {"import", "shoc.ogf", "--json"};
        args.insert(args.end(), r.answer.begin(), r.answer.end());
        run_result run = brakka(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The question and its answer go to standard error, which leaves standard output pure JSON
        // for the parse below.
        EXPECT_NE(run.err.find("message box \"X-Ray Importer\": " + question + " -> " + r.said), std::string::npos)
            << run.err;
        nlohmann::json j = nlohmann::json::parse(run.out);
        EXPECT_EQ(j["bones"].size(), r.bones);
        EXPECT_EQ(j["bones"][0]["name"], r.bones == 47 ? "root_stalker" : "root");
    }
    // The opposite conversion: 47 bones lose the leading root_stalker and bip01, so 45 remain and
    // bip01_pelvis becomes bone 0.
    ASSERT_TRUE(dir.write("cs.ogf", character(47, {"root_stalker", "bip01", "bip01_pelvis"}).bytes()));
    run_result cs = brakka({"import", "cs.ogf", "--yes"});
    ASSERT_EQ(cs.status, 0) << cs.err;
    EXPECT_NE(cs.err.find("Грузим модель НПС из ЧН/ЗП. Конвертировать в ТЧ? -> Yes"), std::string::npos) << cs.err;
    EXPECT_NE(cs.out.find("bones: 45\n  0 \"bip01_pelvis\""), std::string::npos) << cs.out;
}

TEST_F(import_game_cli, a_broken_model_fails_with_its_path_and_the_mesh)
{
    ogf_model bad = triangle_model();
    bad.indices = {0, 1, 7};
    ASSERT_TRUE(dir.write("bad.ogf", bad.bytes()));
    run_result r = brakka({"import", "bad.ogf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mesh00: triangle 0 names vertex 7, but the mesh has 3 vertices; the model file is damaged\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("can't import " + dir.file("bad.ogf") + "\n"), std::string::npos) << r.err;
    // The summary is still printed after the failure, and shows that no part of the damaged mesh
    // was kept.
    EXPECT_NE(r.out.find("meshes: 0\n"), std::string::npos) << r.out;
}

namespace {

// Runs the program on a terminal of its own (a pseudo-terminal on standard input, output and
// error), types `typed` once it asks, and gives back everything it showed and its exit status.
std::string run_on_terminal(const std::vector<std::string>& args, const std::string& folder, const std::string& typed,
                            int& status)
{
    // The pointers borrow the strings of `program` and `args`, which outlive the call; execv
    // doesn't write through them, and needs the null pointer at the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    // In the child, execv returns only if it fails. _exit then leaves without running the test
    // program's exit handlers or flushing its copied output buffers.
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    bool answered = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // A program that never asks must not hang the test.
        if (poll(&p, 1, 20000) <= 0)
            break;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof(buffer));
        // Linux reports the closed terminal as a read error rather than as zero bytes, so both end
        // the loop.
        if (n <= 0)
            break;  // the terminal closes when the program ends
        shown.append(buffer, size_t(n));
        // The prompt may arrive split over two reads, so the search covers everything shown so
        // far. The text is typed once, all its lines together; the terminal keeps later lines
        // until the program reads them.
        if (!answered && shown.find("[y/n]") != std::string::npos) {
            answered = true;
            if (write(master, typed.data(), typed.size()) != ssize_t(typed.size()))
                break;
        }
    }
    // Closing comes before waiting: it hangs up the terminal, which by default ends a program
    // still waiting for input. The other way round, waitpid could block after a timeout.
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    // A program ended by a signal has no exit status and gives -1, so it can't pass for a success.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return shown;
}

}  // namespace

TEST_F(import_game_cli, without_an_answer_a_terminal_is_asked)
{
    ASSERT_TRUE(dir.write("shoc.ogf", character(45, {"root", "bip01_pelvis"}).bytes()));
    // In the second row "maybe" is neither answer, so the program must go on to read the "n" after
    // it.
    struct row {
        const char* typed;
        const char* bones;
        const char* said;
    } rows[] = {
        {"y\n", "bones: 47\n", "-> Yes"},
        {"maybe\nn\n", "bones: 45\n", "-> No"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        int status = -1;
        std::string shown = run_on_terminal({"--root", dir.path(), "import", "shoc.ogf"}, dir.path(), r.typed, status);
        EXPECT_EQ(status, 0) << shown;
        EXPECT_NE(shown.find("Грузим модель НПС из ТЧ. Конвертировать в ЧН/ЗП?"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Yes or No? [y/n]"), std::string::npos) << shown;
        EXPECT_NE(shown.find(r.said), std::string::npos) << shown;
        // The terminal turns line feeds into carriage return and line feed.
        std::string bones = r.bones;
        // Inserts before the final line feed: "bones: 47\n" becomes "bones: 47\r\n".
        bones.insert(bones.size() - 1, "\r");
        EXPECT_NE(shown.find(bones), std::string::npos) << shown;
    }
}
