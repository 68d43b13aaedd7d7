// The importer plug-in as a user meets it: through the brakka program, its log and its
// alias file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "object_fixtures.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_mesh.h"
#include "xr_skl_motion.h"
#include "xr_vmap.h"

using namespace brakka;

namespace {

// Needed by the test that passes its own --root; the other tests start the program through the
// brakka() helper.
const std::string program = std::string(BRAKKA_BIN_DIR) + "/brakka";

// Logs has a capital letter here, while log_file reads custom/logs. The two must keep differing in
// case, or the tests no longer show that the folder is made in lower case.
const char alias_file[] = "$logs$ = true| false| $fs_root$| custom\\Logs\\\r\n"
                          "$game_meshes$ = true| false| $fs_root$| meshes\\\r\n";

// The alias file is not written by the fixture, because one test needs it to be absent. A test
// that reads log_file must first write xray_path.ltx, since without it the importer logs to the
// console alone.
class import_cli : public program_test {
protected:
    std::string log_file() const { return read_text_file(dir.file("custom/logs/pelkoImport.log")); }
    // Needs a run with --json. The parser throws on anything but a single JSON value, so a stray
    // message on standard output fails the test.
    nlohmann::json json_of(const run_result& r) const { return nlohmann::json::parse(r.out); }
};

// Counts overlapping hits too, as the search moves on by one character: "aa" is found twice in
// "aaa". Tests use it where a message must appear an exact number of times and find alone would
// accept repeats.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Writes skeleton.json with a root bone and one child called name, which is therefore bone 1 of
// the model, resting at 0, 1, 0. The name is pasted into the JSON as it is, so it must not hold
// quotes or backslashes. The assertion returns from this helper only; the calling test goes on.
void write_skeleton(const temp_dir& dir, const char* name)
{
    ASSERT_TRUE(dir.write("skeleton.json", std::string(R"({"bones": [{"name": "root"}, {"name": ")") + name +
                                               R"(", "parent": "root", "position": [0, 1, 0]}]})"));
}

// Saves a motion for a single bone. The position key of 1 on y equals the rest position that
// write_skeleton gives its child, so on that bone the motion adds a turn but no shift. Change one
// of the two and the zero position key expected after the import no longer holds.
void write_motion(const temp_dir& dir, const char* file, const char* bone)
{
    xr_skl_motion motion;
    motion.name() = "wave";
    motion.frame_end() = 4;
    auto bm = std::make_unique<xr_bone_motion>(bone);
    bm->envelope(xr_bone_motion::env_position_y).insert_key(0, 1);
    bm->envelope(xr_bone_motion::env_rotation_y).insert_key(0, 0.5f);
    // The motion takes over the bone motion here and bm is empty afterwards, so its keys have to
    // be inserted before this line.
    motion.bone_motions().push_back(std::move(bm));
    ASSERT_TRUE(motion.save_skl(dir.file(file).c_str()));
}

}  // namespace

TEST_F(import_cli, files_it_cannot_read_fail_and_are_logged_with_their_full_path)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    for (const char* name : {"x.txt", "model", "a.OGF", "missing.object"}) {
        SCOPED_TRACE(name);
        // missing.object is left unwritten, so the list covers an absent file as well as files
        // with unusable contents.
        if (std::string(name) != "missing.object") {
            ASSERT_TRUE(dir.write(name, std::string("not a model")));
        }
        run_result r = brakka({"import", name, "--through-host"});
        EXPECT_EQ(r.status, 1);
        const std::string line = "can't import " + dir.file(name);
        // The line end right after the path proves that the name is given in full with nothing
        // behind it. The same line ends in CR LF in the log file.
        EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
        // The log folder did not exist: it is made (in lower case), and the file starts anew.
        const std::string log = log_file();
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for a prefix.
        EXPECT_EQ(log.rfind("brakka: log started (console and pelkoImport.log)\r\n", 0), 0u) << log;
        EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << log;
        // The four runs share one log file, so a log that was appended to would hold more than one
        // header from the second run on.
        EXPECT_EQ(count_of(log, "log started"), 1u);
    }
}

TEST_F(import_cli, without_an_alias_file_the_plugin_says_so_once_and_logs_to_the_console)
{
    ASSERT_TRUE(dir.write("a.txt", std::string("x")));
    ASSERT_TRUE(dir.write("b.txt", std::string("x")));
    // -v: every line of the plug-ins' console.
    run_result r = brakka({"-v", "import", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, 1);
    // Two files go through one run: the notice about the file system and the log header come once
    // for the run, the import failure once per file.
    EXPECT_EQ(count_of(r.err, "can't initialize the file system"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "brakka: log started (console only)\n"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "can't import "), 2u);
}

TEST_F(import_cli, a_host_folder_too_long_for_the_path_buffers_is_not_cut_but_named)
{
    // The host's folder, of exactly length characters, in elements the system accepts.
    auto folder_of_length = [this](size_t length) {
        // Starts from the temporary folder, so the lengths asked for must exceed its own.
        // Otherwise the loop adds nothing, and the size check in the test stops it.
        std::string folder = dir.path();
        while (folder.size() < length) {
            size_t left = length - folder.size() - 1;
            // One character is set aside for the slash, and elements have at most 100. From a
            // folder of 50 to a length of 259 the elements are 100, 100 and 6 long. With exactly
            // 101 left, taking 100 would leave room for a slash but no name after it, so 99 is
            // taken and the last element gets one character.
            size_t take = left > 100 ? (left - 100 == 1 ? 99 : 100) : left;
            // The letter depends on the length so far, so neighbouring elements tend to differ: at
            // 50 it is y, at 151 it is v.
            folder += "/" + std::string(take, char('a' + folder.size() % 26));
        }
        return folder;
    };
    // The expected line depends on a folder that is made only inside the loop, so it is held as a
    // function of that folder. The lambdas capture nothing and therefore convert to a plain
    // function pointer.
    struct folder_case {
        size_t length;
        std::string (*line)(const std::string& root);
        bool message_box;
    };
    // The lengths are picked around the limits. The alias file's name adds 14 characters with its
    // backslash, and /brakka adds 7. At 259 the path has 273 and fits within 275, but its folder
    // has 260 with the backslash. At 265 the host's path has 272 and fits, while the alias path
    // has 279. At 270 the host's own path already has 277.
    const folder_case cases[] = {
        // The alias file's path fits the entry's buffer, but its folder not the splitter's.
        {259,
         [](const std::string& root) {
             return "can't split the path " + root +
                    "\\xray_path.ltx: its folder has 260 characters, more than the limit of 255; use a shorter path";
         },
         true},
        // The alias file's path does not fit the entry's buffer of 276.
        {265,
         [](const std::string& root) {
             return "can't find xray_path.ltx: the path " + root +
                    "\\xray_path.ltx is longer than the limit of 275 characters; install the host in a shorter path";
         },
         false},
        // Nor does the host's own path.
        {270,
         [](const std::string& root) {
             // The message shows the first 275 of the 277 characters, so the quoted path ends in
             // /brak before the dots.
             return "can't find xray_path.ltx: the host's path " + (root + "/brakka").substr(0, 275) +
                    "... is longer than the limit of 275 characters; install the host in a shorter path";
         },
         false},
    };
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string root = folder_of_length(c.length);
        ASSERT_EQ(root.size(), c.length);
        std::filesystem::create_directories(root);
        // An alias file that a cut folder would not find, or find one level up.
        ASSERT_TRUE(dir.write(root.substr(dir.path().size() + 1) + "/xray_path.ltx", std::string(alias_file)));
        // This test never writes a.txt, so the import fails in all three cases; it is the log
        // lines that tell them apart.
        run_result r = run_program(program, {"-v", "--root", root, "import", "a.txt"}, dir.path());
        EXPECT_EQ(r.status, 1);
        // The whole line is compared, up to its line end, so a folder cut short anywhere in the
        // message would not match.
        EXPECT_EQ(count_of(r.err, c.line(root) + "\n"), 1u) << r.err;
        EXPECT_EQ(count_of(r.err, "can't initialize the file system"), c.message_box ? 1u : 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "brakka: log started (console only)\n"), 1u) << r.err;
    }
}

TEST_F(import_cli, through_the_host_an_object_brings_its_surfaces_as_materials_and_its_groups_as_empty_meshes)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    std::unique_ptr<xr_object> object = make_rich_object();
    // The upper-case extension checks on the way that the importer accepts .OBJECT.
    ASSERT_TRUE(dir.write("rich.OBJECT", object_file_bytes(*object)));
    run_result r = brakka({"import", "rich.OBJECT", "--json", "--through-host"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json model = json_of(r);
    ASSERT_EQ(model["materials"].size(), object->surfaces().size());
    for (size_t i = 0; i != object->surfaces().size(); ++i) {
        const xr_surface& s = *object->surfaces()[i];
        EXPECT_EQ(model["materials"][i]["name"], s.name());
        EXPECT_EQ(model["materials"][i]["diffuse_texture"], s.texture());
        // The comment must begin with the engine shader line; what follows it is left open here.
        EXPECT_EQ(model["materials"][i]["comment"].get<std::string>().rfind("eshader = " + s.eshader() + "\n", 0), 0u);
    }
    // Each mesh of the object gives one model mesh per surface it uses, so the expected number is
    // the sum over the meshes: two meshes with 2 and 1 surfaces would make 3.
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
    // The model is compared as parsed JSON, which works because show and import print the same
    // form of it.
    const nlohmann::json before = json_of(brakka({"show", "before.glb", "--json"}));

    std::vector<uint8_t> bytes = object_file_bytes(*make_rich_object());
    // Read in full by the program, or through the importer plug-in.
    for (bool through_host : {false, true}) {
        // One cut loses most of the file, the other just its last byte, so a reader has to notice
        // even damage that lies behind all the data it could already have taken over.
        for (size_t cut : {bytes.size() / 3, bytes.size() - 1}) {
            SCOPED_TRACE(std::to_string(cut) + (through_host ? " through the host" : ""));
            ASSERT_TRUE(dir.write("cut.object", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)));
            std::vector<std::string> args = {"import", "cut.object", "--into", "before.glb", "--json"};
            if (through_host)
                args.push_back("--through-host");
            run_result r = brakka(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("can't import " + dir.file("cut.object")), std::string::npos) << r.err;
            // The program prints the model even when the import fails. It must equal the one
            // loaded by --into, with nothing left over from the part of the object that could be
            // read.
            EXPECT_EQ(json_of(r), before);
        }
    }
}

TEST_F(import_cli, a_failed_load_says_where_once_between_the_check_and_the_import_line)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    // The version chunk comes first in the object chunk: its value is at offset 16.
    std::vector<uint8_t> bytes = object_file_bytes(*make_rich_object());
    // Two nested chunk headers of 8 bytes each, an id and a size, put the version at offset 16.
    // The check guards the patch below: if the fixture's layout changes, the test stops here and
    // does not damage some other byte.
    ASSERT_EQ(bytes[16], 16);
    bytes[16] = 15;
    ASSERT_TRUE(dir.write("old.object", bytes));
    // By default the check's source position is left to the log file and -v.
    run_result r = brakka({"import", "old.object", "--through-host"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("[bug]"), std::string::npos) << r.err;
    // The offset is 18 and not 16 because it is taken after the two bytes of the version have been
    // read. The two lines are searched as one text, so nothing may stand between them.
    EXPECT_NE(r.err.find("damaged or unsupported file\nbad file: chunk 0x7777 > 0x0900 at offset 18"),
              std::string::npos)
        << r.err;
    r = brakka({"-v", "import", "old.object", "--through-host"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_of(r.err, "bad file: "), 1u) << r.err;
    const size_t bug = r.err.find("[bug] assertion failed at source/brakka/object/xr_object.cpp:");
    const size_t where =
        r.err.find("bad file: chunk 0x7777 > 0x0900 at offset 18: object version 15 where 16 is read\n");
    const size_t failed = r.err.find("can't import " + dir.file("old.object"));
    // These checks must come before the comparisons: npos is the largest value of its type, so a
    // missing import line would pass as coming last.
    ASSERT_NE(bug, std::string::npos) << r.err;
    ASSERT_NE(where, std::string::npos) << r.err;
    ASSERT_NE(failed, std::string::npos) << r.err;
    EXPECT_LT(bug, where);
    EXPECT_LT(where, failed);
    // The log file has the same line.
    EXPECT_EQ(count_of(log_file(), "bad file: "), 1u);

    // A file of the right name without the object chunk says so too, and a cut one.
    ASSERT_TRUE(dir.write("empty.object", chunk_builder().open(1).u8(0).close().bytes()));
    run_result empty = brakka({"import", "empty.object", "--through-host"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("bad file: at offset 0: chunk 0x7777 is missing"), std::string::npos) << empty.err;
    // bytes still carries version 15, yet the message expected is about the chunk's size: with the
    // last byte gone, the size in the header reaches past the end, and that is found before the
    // version is read.
    ASSERT_TRUE(dir.write("cut.object", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)));
    run_result cut = brakka({"import", "cut.object", "--through-host"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("bad file: at offset 0: chunk 0x7777 runs past the end of the file"), std::string::npos)
        << cut.err;
}

TEST_F(import_cli, objects_of_other_editors_import)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    // The forms are written in turn under one file name, so the trace is what tells which of them
    // failed.
    for (const named_file& f : editor_forms_object_files()) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(dir.write("editor.object", f.bytes));
        run_result r = brakka({"import", "editor.object"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("can't import"), std::string::npos) << r.err;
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
    // The length of the scene is taken from the motion's last frame, set to 4 by write_motion.
    EXPECT_EQ(model["total_frames"], 4);
    // The skeleton lists root first and spine second, hence index 1.
    const nlohmann::json& spine = model["bones"][1];
    ASSERT_EQ(spine["position_keys"].size(), 1u);
    ASSERT_EQ(spine["rotation_keys"].size(), 1u);
    // The key sits at time 0 in the motion and at frame 1 in the model, whose frames count from 1.
    EXPECT_EQ(spine["rotation_keys"][0]["frame"], 1.0);
    // At its rest position the bone's position key is zero; the heading turns it about y.
    EXPECT_EQ(spine["position_keys"][0]["value"], nlohmann::json::parse("[0, 0, 0]"));
    // The heading of 0.5 written by write_motion arrives with its sign reversed. The tolerance is
    // there because the value passes through single precision.
    EXPECT_NEAR(spine["rotation_keys"][0]["value"][1].get<double>(), -0.5, 1e-6);
    // The motion names only spine, so root must get no keys.
    EXPECT_TRUE(model["bones"][0]["position_keys"].empty());

    // A motion of a bone the skeleton lacks changes nothing.
    run_result failed = brakka({"import", "stranger.skl", "--into", "waved.glb", "--json"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("can't import " + dir.file("stranger.skl")), std::string::npos);
    // The comparison is with the output of the first import, so it shows two things: the failed
    // import added nothing, and waved.glb holds the same model that was printed when it was saved.
    EXPECT_EQ(json_of(failed), model);
}

TEST_F(import_cli, a_failure_says_why_on_the_line_after_the_one_naming_the_file)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    write_skeleton(dir, "spine");
    ASSERT_EQ(brakka({"make", "skeleton.json", "-o", "skeleton.glb"}).status, 0);
    write_motion(dir, "wave.skl", "spine");
    write_motion(dir, "stranger.skl", "tail");
    ASSERT_TRUE(dir.write("notes.txt", std::string("not a model")));
    ASSERT_TRUE(dir.write("empty.object", std::string()));
    // Writing a file inside it creates a folder whose name ends in .object, so the extension alone
    // would let it pass as a model.
    ASSERT_TRUE(dir.write("folder.object/inside", std::string("x")));
    struct {
        std::vector<std::string> args;
        const char* file;
        const char* reason;
    } cases[] = {
        {{"missing.object"}, "missing.object", "no such file"},
        {{"folder.object"}, "folder.object", "is a folder"},
        {{"notes.txt"}, "notes.txt", "not a format the importer reads (.object, .skl, .ogf, .dm)"},
        {{"empty.object"}, "empty.object", "is empty (0 bytes)"},
        {{"wave.skl"},
         "wave.skl",
         "there is no skeleton to put the motion on: import a model with bones first (--into DOC)"},
        {{"stranger.skl", "--into", "skeleton.glb"}, "stranger.skl", "the model has no bone named tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"import", "--through-host"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = brakka(args);
        EXPECT_EQ(r.status, 1);
        const std::string path = dir.file(c.file);
        // Both lines are joined into one text, so the reason has to follow directly after the line
        // naming the file, with no other message between them.
        const std::string lines = "can't import " + path + "\n" + path + ": " + c.reason + "\n";
        EXPECT_NE(r.err.find(lines), std::string::npos) << r.err;
        // The first line has the path followed by a line end, not by a colon, so it is not
        // counted; a reason given twice would be.
        EXPECT_EQ(count_of(r.err, path + ": "), 1u) << r.err;
        const std::string log = log_file();
        EXPECT_NE(log.find("can't import " + path + "\r\n" + path + ": " + c.reason + "\r\n"), std::string::npos)
            << log;
    }
}

// The program reads an editable object itself; a file it cannot use fails with the importer's
// two lines, and the model stays as it was.
TEST_F(import_cli, an_object_the_program_cannot_read_fails_as_the_importer_says_it)
{
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
    ASSERT_TRUE(dir.write("empty.object", std::string()));
    ASSERT_TRUE(dir.write("folder.object/inside", std::string("x")));
    // A face corner naming texture coordinates its map does not have: the library's load says
    // where.
    std::unique_ptr<xr_object> object = make_rich_object();
    xr_mesh& mesh = *object->meshes().front();
    // Vertex maps of several kinds share one list, so the cast picks out the first that holds
    // texture coordinates.
    auto uv = std::find_if(mesh.vmaps().begin(), mesh.vmaps().end(),
                           [](const auto& v) { return dynamic_cast<xr_uv_vmap*>(v.get()) != nullptr; });
    ASSERT_NE(uv, mesh.vmaps().end());
    // Face corners refer to a map by its place in the mesh's list, so that place is needed to
    // change the references to this map and leave the others alone.
    const u32 map = u32(uv - mesh.vmaps().begin());
    // Valid entries run from 0 to entries - 1, so entries itself is the smallest index that is out
    // of range. That tests the exact limit; a larger number would also be caught by a check that
    // is off by one.
    const u32 entries = u32((*uv)->size());
    for (xr_vmref& ref : mesh.vmrefs())
        for (u32 i = 0; i != ref.size(); ++i)
            if (ref[i].vmap == map)
                ref[i].index = entries;
    ASSERT_TRUE(dir.write("past.object", object_file_bytes(*object)));
    // The reason is a std::string here because the last one is put together at run time from the
    // number of entries.
    const struct {
        const char* file;
        std::string reason;
    } cases[] = {
        {"missing.object", "no such file"},
        {"folder.object", "is a folder"},
        {"empty.object", "is empty (0 bytes)"},
        {"past.object",
         "names entry " + std::to_string(entries) + " of vertex map \"Texture\", which has " + std::to_string(entries)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        run_result r = brakka({"import", c.file, "--json"});
        EXPECT_EQ(r.status, 1);
        const std::string path = dir.file(c.file);
        EXPECT_NE(r.err.find("can't import " + path + "\n"), std::string::npos) << r.err;
        // Only the end of the reason line is matched, since the text before it differs: for
        // past.object the library adds where in the file the bad reference was met.
        EXPECT_NE(r.err.find(c.reason + "\n"), std::string::npos) << r.err;
        // Without --into the program starts from an empty model, so any mesh or material in the
        // output would be a remnant of the failed load.
        EXPECT_EQ(json_of(r)["meshes"].size(), 0u);
        EXPECT_EQ(json_of(r)["materials"].size(), 0u);
    }
}

TEST_F(import_cli, the_program_lists_the_importer)
{
    run_result r = brakka({"plugins"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The three texts are looked for separately, so the order and layout of the list may change
    // without breaking the test.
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
    // The samples cover two generations of .ogf and the detail model format. None of the runs uses
    // --through-host.
    for (const char* name : {"static.ogf", "old.ogf", "grass.dm"}) {
        SCOPED_TRACE(name);
        run_result r = brakka({"import", name, "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("can't import"), std::string::npos) << r.err;
        // A failed internal check would be logged with this mark, so the test also rules out a
        // load that succeeds in spite of one.
        EXPECT_EQ(r.err.find("[bug]"), std::string::npos) << r.err;
        nlohmann::json model = json_of(r);
        ASSERT_EQ(model["meshes"].size(), 1u) << r.out;
        // Real triangles are required, unlike the import of an object through the host, where the
        // test above expects a mesh without vertices.
        EXPECT_FALSE(model["meshes"][0]["triangles"].empty()) << r.out;
    }
}
