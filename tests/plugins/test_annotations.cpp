// The comment texts that carry engine data through the host model: what the importer writes
// and how the exporter reads them back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ms3d_annotations.h"
#include "ms_model.h"
#include "xr_bone.h"
#include "xr_object.h"
#include "xr_skl_motion.h"
#include "xr_surface.h"

using namespace brakka;

namespace {

// The argument true selects the skeletal defaults; the static tests pass false.
xr_surface skeletal_defaults()
{
    return xr_surface(true);
}

void add_bone(xr_object& object, const char* name, const char* gamemtl)
{
    auto bone = std::make_unique<xr_bone>();
    bone->name() = name;
    bone->gamemtl() = gamemtl;
    // The object takes ownership, so bone is null after this line.
    object.bones().push_back(std::move(bone));
}

void add_motion(xr_object& object, const char* name)
{
    auto motion = std::make_unique<xr_skl_motion>();
    motion->name() = name;
    object.motions().push_back(std::move(motion));
}

}  // namespace

TEST(annotations_writing, game_model_material_comment)
{
    EXPECT_EQ(ogf_material_comment_text("act\\act_stalker_1", "models\\model"),
              "texture = act\\act_stalker_1.dds\r\nshader = models\\model");
    // The extension is added without a look at the name, so an empty texture becomes .dds.
    EXPECT_EQ(ogf_material_comment_text("", ""), "texture = .dds\r\nshader = ");
}

TEST(annotations_writing, surface_material_comment_uses_bare_line_feeds)
{
    xr_surface s(false);
    s.eshader() = "def_shaders\\def_vertex";
    s.cshader() = "default";
    s.gamemtl() = "wood";
    // The last of the three lines ends in a line feed as well; two_sided is appended after it
    // without one, and only when it is set.
    EXPECT_EQ(surface_material_comment_text(s),
              "eshader = def_shaders\\def_vertex\ncshader = default\ngamemtl = wood\n");
    s.set_two_sided(true);
    EXPECT_EQ(surface_material_comment_text(s),
              "eshader = def_shaders\\def_vertex\ncshader = default\ngamemtl = wood\ntwo_sided = true");
}

TEST(annotations_writing, first_mesh_comment_prefers_motion_references)
{
    xr_object object;
    EXPECT_EQ(first_mesh_comment_text(object), "");
    add_motion(object, "idle");
    add_motion(object, "walk_fwd");
    // Each name gets a leading space and a line of its own. The references, once set, replace the
    // whole list and are returned unchanged.
    EXPECT_EQ(first_mesh_comment_text(object), " idle\r\n walk_fwd\r\n");
    object.motion_refs() = "stalker_animation,stalker_combat";
    EXPECT_EQ(first_mesh_comment_text(object), "stalker_animation,stalker_combat");
}

TEST(annotations_writing, host_comments_of_an_imported_game_model)
{
    xr_object object;
    object.user_data() = "[collide]\r\nignore_static\r\n";
    add_bone(object, "bip01", "materials\\bone");
    add_bone(object, "bip01_head", "materials\\head");
    add_bone(object, "bip01_head", "materials\\second");  // a repeated name: the first wins
    add_motion(object, "idle");

    host::model m;
    m.comment = "replaced";
    m.meshes.emplace_back().comment = "old";
    m.meshes.emplace_back();
    // The order differs from the object's and one name is foreign to it, so matching by position
    // would fail: bip01_head is bone 0 here but second in the object.
    for (const char* name : {"bip01_head", "not_in_the_model", "bip01"})
        m.bones.emplace_back().name = name;
    m.bones[1].comment = "kept";

    write_object_annotations(host::to_handle(&m), object);
    EXPECT_EQ(m.comment, "[collide]\r\nignore_static\r\n");
    EXPECT_EQ(m.meshes[0].comment, " idle\r\n");
    EXPECT_EQ(m.meshes[1].comment, "");
    EXPECT_EQ(m.bones[0].comment, "materials\\head");
    // A bone with no match keeps its comment, unlike the model and the first mesh, whose old
    // comments are replaced.
    EXPECT_EQ(m.bones[1].comment, "kept");
    EXPECT_EQ(m.bones[2].comment, "materials\\bone");

    // The model comment is written also when the user data is empty; a model without meshes
    // gets no mesh comment and nothing fails.
    host::model empty;
    empty.comment = "old";
    write_object_annotations(host::to_handle(&empty), xr_object());
    EXPECT_EQ(empty.comment, "");
    // A null handle must be accepted without a crash; there is nothing to check afterwards.
    write_object_annotations(nullptr, object);
}

TEST(annotations_reading, skeletal_form)
{
    // The value starts after the first "shader = " and runs to two characters before "two_sided =
    // ", or to the end of the text when that key is absent. In "models\model two_sided" those two
    // characters are the space and the final l, which leaves models\mode. When two_sided comes
    // before shader there is no value, though the flag is still read.
    struct row {
        const char* text;
        std::optional<std::string> eshader;
        bool two_sided;
    } rows[] = {
        // What the importer writes for a game-model mesh.
        {"texture = act\\act_stalker_1.dds\r\nshader = models\\model", "models\\model", false},
        {"shader = models\\model\r\ntwo_sided = true", "models\\model", true},
        {"shader = models\\model\r\ntwo_sided = false", "models\\model", false},
        // Without the line break the cut still takes two characters.
        {"shader = models\\model two_sided = true", "models\\mode", true},
        {"two_sided = true\r\nshader = models\\model", std::nullopt, true},
        {"x two_sided = true", std::nullopt, true},
        {"no key here", std::nullopt, false},
        {"", std::nullopt, false},
        // The first "shader = " is the one inside "eshader = ".
        {"eshader = a\r\ncshader = b", "a\r\ncshader = b", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        material_annotation a = read_material_comment(r.text, true);
        EXPECT_EQ(a.eshader, r.eshader);
        // The skeletal form carries one shader name, so these two stay unset for every row.
        EXPECT_FALSE(a.cshader);
        EXPECT_FALSE(a.gamemtl);
        EXPECT_EQ(a.two_sided, r.two_sided);
    }
}

TEST(annotations_reading, static_form)
{
    using opt = std::optional<std::string>;
    // A value ends where a line break and the next key begin, so eshader needs "\r\ncshader = "
    // after it and cshader needs "\r\ngamemtl = ". In "eshader = e\r\ngamemtl = g" the cshader key
    // is missing, so eshader is lost too, while gamemtl runs to the end and gives g. The two_sided
    // flag is found even where bare line feeds spoil the other three.
    struct row {
        const char* text;
        opt eshader, cshader, gamemtl;
        bool two_sided;
    } rows[] = {
        {"eshader = def_shaders\\def_vertex\r\ncshader = default\r\ngamemtl = wood\r\ntwo_sided = true",
         "def_shaders\\def_vertex", "default", "wood", true},
        {"eshader = def_shaders\\def_vertex\r\ncshader = default\r\ngamemtl = wood", "def_shaders\\def_vertex",
         "default", "wood", false},
        {"eshader = e\r\ncshader = c\r\ngamemtl = g\r\ntwo_sided = false", "e", "c", "g", false},
        {"eshader = \r\ncshader = \r\ngamemtl = ", "", "", "", false},
        // Missing keys leave their fields to the defaults.
        {"eshader = e\r\ngamemtl = g", std::nullopt, std::nullopt, "g", false},
        {"cshader = c", std::nullopt, std::nullopt, std::nullopt, false},
        // Keys out of order give nothing for the fields they bound.
        {"\r\ncshader = c\r\ngamemtl = g eshader = e", std::nullopt, "c", "g eshader = e", false},
        {"\r\ntwo_sided = true\r\ngamemtl = g", std::nullopt, std::nullopt, std::nullopt, true},
        // What the importer writes for an editable surface (bare line feeds) does not match.
        {"eshader = e\ncshader = c\ngamemtl = g\ntwo_sided = true", std::nullopt, std::nullopt, std::nullopt, true},
        {"", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        material_annotation a = read_material_comment(r.text, false);
        // Unset and empty are different results: a key that is present without a value gives an
        // empty string, a key whose end cannot be found gives std::nullopt.
        EXPECT_EQ(a.eshader, r.eshader);
        EXPECT_EQ(a.cshader, r.cshader);
        EXPECT_EQ(a.gamemtl, r.gamemtl);
        EXPECT_EQ(a.two_sided, r.two_sided);
    }
}

TEST(annotations_reading, apply_keeps_the_defaults_of_fields_not_given)
{
    xr_surface s = skeletal_defaults();
    // Copies taken before apply, so the test does not depend on what the skeletal defaults are.
    const std::string cshader = s.cshader(), gamemtl = s.gamemtl();
    read_material_comment("texture = t.dds\r\nshader = models\\model", true).apply(s);
    EXPECT_EQ(s.eshader(), "models\\model");
    EXPECT_EQ(s.cshader(), cshader);
    EXPECT_EQ(s.gamemtl(), gamemtl);
    EXPECT_FALSE(s.two_sided());
    read_material_comment("shader = x\r\ntwo_sided = true", true).apply(s);
    EXPECT_TRUE(s.two_sided());
    // A comment that does not ask for two sides leaves an already two-sided surface alone.
    read_material_comment("shader = y", true).apply(s);
    EXPECT_TRUE(s.two_sided());
    EXPECT_EQ(s.eshader(), "y");

    xr_surface plain(false);
    const std::string eshader = plain.eshader();
    // With bare line feeds no value can be bounded, so apply has nothing to set and eshader stays
    // as constructed.
    read_material_comment("eshader = e\ncshader = c\ngamemtl = g\n", false).apply(plain);
    EXPECT_EQ(plain.eshader(), eshader);
    read_material_comment("eshader = e\r\ncshader = c\r\ngamemtl = g", false).apply(plain);
    EXPECT_EQ(plain.eshader(), "e");
    EXPECT_EQ(plain.cshader(), "c");
    EXPECT_EQ(plain.gamemtl(), "g");
}

TEST(annotations_reading, whole_texts)
{
    EXPECT_EQ(user_data_from_comment(""), std::nullopt);
    EXPECT_EQ(user_data_from_comment("a b\r\n"), "a b\r\n");
    EXPECT_EQ(bone_gamemtl_from_comment(""), std::nullopt);
    EXPECT_EQ(bone_gamemtl_from_comment("materials\\bone"), "materials\\bone");
    EXPECT_EQ(motion_refs_from_comment("stalker_animation,stalker_combat"), "stalker_animation,stalker_combat");
    EXPECT_EQ(motion_refs_from_comment(" idle\r\n walk\r\n"), std::nullopt);
    // Refused, though it differs from an accepted list in form only by the space after the comma.
    EXPECT_EQ(motion_refs_from_comment("a, b"), std::nullopt);
    EXPECT_EQ(motion_refs_from_comment(""), std::nullopt);
}

TEST(annotations_reading, what_the_importer_writes_reads_back)
{
    xr_object object;
    object.user_data() = "user data";
    add_motion(object, "idle");
    EXPECT_EQ(user_data_from_comment(model_comment_text(object)), "user data");
    // Motion names go out through the same mesh comment but must not come back as references; once
    // motion_refs is set, the same function returns text that does.
    EXPECT_EQ(motion_refs_from_comment(first_mesh_comment_text(object)), std::nullopt);
    object.motion_refs() = "refs_a,refs_b";
    EXPECT_EQ(motion_refs_from_comment(first_mesh_comment_text(object)), "refs_a,refs_b");
    // The texture line ahead of it does not disturb the search for the shader key.
    EXPECT_EQ(read_material_comment(ogf_material_comment_text("act\\a", "models\\model"), true).eshader,
              "models\\model");
}

TEST(host_comments, read_whole_and_empty)
{
    host::model m;
    // 5003 characters with a distinct ending, so a read cut off by a smaller fixed buffer would
    // lose the end and fail the comparison.
    m.comment = std::string(5000, 'x') + "end";
    m.meshes.emplace_back().comment = "mesh";
    m.materials.emplace_back().comment = "material";
    m.bones.emplace_back();
    msModel* h = host::to_handle(&m);
    EXPECT_EQ(host_comment(h), m.comment);
    EXPECT_EQ(host_comment(msModel_GetMeshAt(h, 0)), "mesh");
    EXPECT_EQ(host_comment(msModel_GetMaterialAt(h, 0)), "material");
    EXPECT_EQ(host_comment(msModel_GetBoneAt(h, 0)), "");
    // The cast gives the null a handle type, which it lacks on its own; a null mesh reads as an
    // empty comment.
    EXPECT_EQ(host_comment(static_cast<msMesh*>(nullptr)), "");
}
