// The exporter and the information tool as a user meets them: through the brakka program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_object.h"
#include "xr_skl_motion.h"

using namespace brakka;

namespace {

// Each entry ends in a literal backslash followed by CR LF, which is what the doubled backslash
// before \r\n spells.
const char alias_file[] = "$logs$ = true| false| $fs_root$| logs\\\r\n"
                          "$import$ = true| false| $fs_root$| import\\\r\n";

// One skinned triangle on one material, with a bone, annotations and two frames of animation.
const char model_json[] = R"({
  "comment": "[ogf]\r\nweight = 50 %",
  "total_frames": 2,
  "materials": [{"name": "material00", "diffuse_texture": "gamedata\\textures\\act\\act_stalker_1.dds",
                 "comment": "texture = act\\act_stalker_1.dds\r\nshader = models\\model"}],
  "bones": [{"name": "root", "comment": "bones_flesh",
             "position_keys": [{"frame": 1, "value": [0, 0, 0]}, {"frame": 2, "value": [0, 1, 0]}]}],
  "meshes": [{"name": "mesh00", "material": 0, "comment": " idle\r\n",
              "vertices": [{"position": [0, 0, 0], "bone": 0}, {"position": [1, 0, 0], "bone": 0},
                           {"position": [0, 1, 0], "bone": 0}],
              "normals": [[0, 0, 1]],
              "triangles": [{"vertices": [0, 1, 2], "normals": [0, 0, 0]}]}]
})";

// SetUp leaves model.glb in the temporary folder for each test, built from model.json by the
// program's own make command. The tests then export or inspect that model and load the results
// back with the library, so a fault in make shows up here as well.
class export_cli : public program_test {
protected:
    void SetUp() override
    {
        // The assertions in SetUp are fatal on purpose: Google Test skips a test's body after a
        // fatal failure in SetUp, so no test runs against a half-made folder.
        ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
        ASSERT_TRUE(dir.write("model.json", std::string(model_json)));
        ASSERT_EQ(brakka({"make", "model.json", "-o", "model.glb"}).status, 0);
    }
};

TEST_F(export_cli, the_dialog_filter_and_the_extension_fallback)
{
    // A row holds the extra arguments, the file name expected on disk, whether the fallback
    // message is due, and which loader must accept the result.
    struct row {
        std::vector<std::string> args;
        const char* written;
        bool fallback_logged;
        bool object;
    };
    // A known extension decides the format in either letter case and the name stays as typed, so
    // b.OBJECT gets no second extension. A name without one takes the extension of --format, or
    // .object when none is given: d becomes d.object and f with skl becomes f.skl.
    const row rows[] = {
        {{"-o", "a.object"}, "a.object", false, true},
        {{"-o", "b.OBJECT"}, "b.OBJECT", false, true},
        {{"-o", "c.skl"}, "c.skl", false, false},
        {{"-o", "d"}, "d.object", true, true},
        {{"-o", "e", "--format", "object"}, "e.object", true, true},
        {{"-o", "f", "--format", "skl"}, "f.skl", true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.written);
        std::vector<std::string> args = {"export", "model.glb"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_result result = brakka(args);
        EXPECT_EQ(result.status, 0) << result.err;
        // This one is fatal because the loaders below need the file.
        ASSERT_TRUE(dir.exists(r.written)) << result.err;
        // The search result is turned into a bool and compared with the row, so the test fails
        // both when the message is lacking and when it appears without need. The path in it
        // already has the added extension.
        EXPECT_EQ(result.err.find("Extension not found! Try export to " + dir.file(r.written)) != std::string::npos,
                  r.fallback_logged)
            << result.err;
        // Loading the file back shows that its contents, and not just its name, follow the chosen
        // format.
        if (r.object) {
            xr_object object;
            EXPECT_TRUE(object.load_object(dir.file(r.written).c_str()));
        } else {
            xr_skl_motion motion;
            EXPECT_TRUE(motion.load_skl(dir.file(r.written).c_str()));
        }
    }
}

TEST_F(export_cli, an_existing_target_is_overwritten_only_on_yes)
{
    // This text is no valid object, so it tells an untouched file from a replaced one in both
    // halves of the test.
    ASSERT_TRUE(dir.write("out.object", std::string("previous")));
    // Both spellings must refuse. The second pass relies on the first having left out.object in
    // place, since the file is written just once.
    for (const char* answer : {"--no", "--answer=no"}) {
        SCOPED_TRACE(answer);
        run_result no = brakka({"export", "model.glb", "-o", "out.object", answer});
        EXPECT_EQ(no.status, 1);
        // The expected text is given as raw bytes. Adjacent literals are joined into one string
        // before the search, so the breaks between them add nothing to it.
        EXPECT_NE(
            no.err.find(
                "\xD0\x9F\xD0\xBE\xD0\xB4\xD1\x82\xD0\xB2\xD0\xB5\xD1\x80\xD0\xB6\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xB8\xD0"
                "\xB5 \xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB8 \xD1\x84\xD0"
                "\xB0\xD0\xB9\xD0\xBB\xD0\xB0"),
            std::string::npos)
            << no.err;
        EXPECT_NE(no.err.find("-> No"), std::string::npos);
        // Declining leads back to the save dialog, which is then cancelled; that ends the run with
        // status 1 and nothing saved.
        EXPECT_NE(no.err.find("save dialog shown again -> Cancel"), std::string::npos);
        EXPECT_EQ(read_text_file(dir.file("out.object")), "previous");
    }
    run_result yes = brakka({"export", "model.glb", "-o", "out.object", "--yes"});
    EXPECT_EQ(yes.status, 0) << yes.err;
    // The old text could not load as an object, so a successful load proves the overwrite took
    // place.
    xr_object object;
    EXPECT_TRUE(object.load_object(dir.file("out.object").c_str()));
}

TEST_F(export_cli, failed_exports_retry_and_leave_no_file)
{
    // A model without meshes: the object export fails, is retried under the same name, fails.
    ASSERT_TRUE(dir.write("bare.json", std::string(R"({"materials": [{"name": "m"}]})")));
    ASSERT_EQ(brakka({"make", "bare.json", "-o", "bare.glb"}).status, 0);
    run_result r = brakka({"export", "bare.glb", "-o", "x.object"});
    EXPECT_EQ(r.status, 1);
    // The line end belongs to the expected text: it shows that the retry kept x.object and did not
    // append a second extension to make x.object.object.
    EXPECT_NE(r.err.find("Extension not found! Try export to " + dir.file("x.object") + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("can't export " + dir.file("x.object") + "\n"), std::string::npos) << r.err;
    // Both tries say why.
    const std::string why = "the model has no meshes: there is nothing to export as an object\n";
    // The second search starts one character after the first hit, so it can succeed only on
    // another occurrence. The first must exist, because npos + 1 wraps round to 0 and would
    // restart the search from the beginning.
    const size_t first = r.err.find(why);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(why, first + 1), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("x.object"));

    // A motion export without bones, under the object filter: retried as an object.
    ASSERT_TRUE(dir.write("still.json", std::string(R"({"materials": [{"name": "m"}], "meshes": [{"material": 0,
        "vertices": [{"position": [0, 0, 0]}, {"position": [1, 0, 0]}, {"position": [0, 1, 0]}],
        "normals": [[0, 0, 1]], "triangles": [{"vertices": [0, 1, 2], "normals": [0, 0, 0]}]}]})")));
    run_result still = brakka({"make", "still.json", "-o", "still.glb"});
    ASSERT_EQ(still.status, 0) << still.err;
    // The extension asks for a motion, which fails without bones. The retry appends the extension
    // of the object filter to the whole name, giving y.skl.object, and since the model has a mesh
    // this second try succeeds with status 0.
    r = brakka({"export", "still.glb", "-o", "y.skl", "--format", "object"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Extension not found! Try export to " + dir.file("y.skl.object")), std::string::npos);
    EXPECT_FALSE(dir.exists("y.skl"));
    EXPECT_TRUE(dir.exists("y.skl.object"));

    // A folder that does not exist: the dialog refuses it.
    r = brakka({"export", "model.glb", "-o", "no/such/z.object"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no folder"), std::string::npos) << r.err;
}

TEST_F(export_cli, annotations_come_back)
{
    ASSERT_EQ(brakka({"export", "model.glb", "-o", "a.object"}).status, 0);
    xr_object object;
    ASSERT_TRUE(object.load_object(dir.file("a.object").c_str()));
    // The CR LF inside the comment must survive both the trip through model.glb and the export.
    EXPECT_EQ(object.user_data(), "[ogf]\r\nweight = 50 %");
    EXPECT_EQ(object.motion_refs(), "");  // the importer's motion list starts with a space
    ASSERT_EQ(object.surfaces().size(), 1u);
    // The engine shader comes from the shader line of the material's comment, not from a field of
    // its own.
    EXPECT_EQ(object.surfaces()[0]->eshader(), "models\\model");
    EXPECT_EQ(object.surfaces()[0]->texture(), "act\\act_stalker_1.dds");
    ASSERT_EQ(object.bones().size(), 1u);
    EXPECT_EQ(object.bones()[0]->gamemtl(), "bones_flesh");
}

TEST_F(export_cli, info_prints_the_report_and_notices)
{
    run_result r = brakka({"info", "model.glb"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Line ends come out as a bare LF although the comments hold CR LF. The first texture line is
    // the material's path without its folder prefix and extension; the comment's own lines follow
    // it unchanged, hence the second texture line with .dds. Joints are numbered from 01.
    EXPECT_EQ(r.out, "\n~~~ Userdata ~~~\n\n [ogf]\nweight = 50 %"
                     "\n\n~~~ Materials ~~~\n\n material00:\ntexture = act\\act_stalker_1\n"
                     "texture = act\\act_stalker_1.dds\nshader = models\\model"
                     "\n\n~~~ Joints ~~~\n\n 01: root > bones_flesh"
                     "\n\n~~~ Animations ~~~\n\n idle\n\n");

    ASSERT_TRUE(dir.write("empty.json", std::string("{}")));
    ASSERT_EQ(brakka({"make", "empty.json", "-o", "empty.glb"}).status, 0);
    r = brakka({"info", "empty.glb"});
    EXPECT_EQ(r.status, 0);
    // An empty scene is not an error: the status stays 0, and the notice goes to the error stream
    // so that the report on standard output is empty.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\"X-Ray Model Information\": The scene is empty! -> OK"), std::string::npos) << r.err;
}

}  // namespace
