// Game models through the importer's execute, as the host runs it: files written in code,
// loaded by the plug-in, converted into an in-memory host model.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "game_model_files.h"
#include "ms3d_rotation.h"
#include "plugin_session.h"
#include "stderr_capture.h"

using namespace brakka;

namespace {

// Builds game and detail models in memory, passes their bytes through an importer session into a
// host model, and checks the result field by field. The session also takes the answers to give to
// message boxes and records the questions asked, so the character conversions run without a user.
// The expected values pin the rules of the conversion: z is negated, triangle corners are
// reversed, and names are numbered on from what the model already holds. Float constants that must
// match exactly are compared by their bits through this helper, which also tells 0 from -0. The
// failure tests capture standard error before importing and check what is left in the host model.
uint32_t bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Written as hex escapes so that the comparison is byte for byte and does not depend on the
// encoding of this source file. This text is expected for 45 bones, the next one for 47.
const char shoc_question[] = "\xc3\xf0\xf3\xe7\xe8\xec \xec\xee\xe4\xe5\xeb\xfc \xcd\xcf\xd1 \xe8\xe7 \xd2\xd7. "
                             "\xca\xee\xed\xe2\xe5\xf0\xf2\xe8\xf0\xee\xe2\xe0\xf2\xfc \xe2 \xd7\xcd/\xc7\xcf?";
const char cs_cop_question[] =
    "\xc3\xf0\xf3\xe7\xe8\xec \xec\xee\xe4\xe5\xeb\xfc \xcd\xcf\xd1 \xe8\xe7 \xd7\xcd/\xc7\xcf. "
    "\xca\xee\xed\xe2\xe5\xf0\xf2\xe8\xf0\xee\xe2\xe0\xf2\xfc \xe2 \xd2\xd7?";

ogf_model triangle_model(const std::string& texture = "act\\act_stalker_1", const std::string& shader = "models\\model")
{
    return ogf_model::plain(texture, shader, triangle_vertices(), {0, 1, 2});
}

// A character: a chain skeleton and one skinned triangle weighted to bones 3 and 4.
ogf_model character(size_t bones, const std::vector<std::string>& names)
{
    ogf_model body = triangle_model();
    // The first and third vertices name one bone twice, which makes them rigid. For the second,
    // weights[0] belongs to bones[1]: bone 4 gets 0.25 and bone 3 the remaining 0.75, which the
    // tests see as 75 and 25 percent.
    body.vertices[0].bones[0] = body.vertices[0].bones[1] = 3;
    body.vertices[1].bones[0] = 3, body.vertices[1].bones[1] = 4, body.vertices[1].weights[0] = 0.25f;
    body.vertices[2].bones[0] = body.vertices[2].bones[1] = 0;
    return ogf_model::skeleton({body}, bone_chain(bones, names));
}

}  // namespace

TEST(import_game_model, a_static_triangle_by_the_point_corner_and_texture_rules)
{
    importer_session s;
    host::model m;
    ASSERT_EQ(s.import(m, "meshes/box.ogf", triangle_model().bytes()), 0);
    EXPECT_TRUE(s.asked().empty());

    ASSERT_EQ(m.meshes.size(), 1u);
    const host::mesh& mesh = m.meshes[0];
    EXPECT_EQ(mesh.name, "mesh00");
    EXPECT_EQ(mesh.material, 0);
    ASSERT_EQ(mesh.vertices.size(), 3u);
    // The vertex is (1, 2, 3) in the file; only z changes sign.
    EXPECT_EQ(mesh.vertices[0].position, (host::vec3{1, 2, -3}));
    EXPECT_EQ(mesh.vertices[1].texcoord, (host::vec2{0.3f, 0.4f}));
    ASSERT_EQ(mesh.triangles.size(), 1u);
    // Negating z mirrors the model, so the corners are reversed to keep the faces pointing
    // outwards. Texture coordinates and normals follow their vertex: corner 0 carries those of
    // vertex 2, and corner 2 those of vertex 0.
    EXPECT_EQ(mesh.triangles[0].vertices, (std::array<uint16_t, 3>{2, 1, 0}));
    EXPECT_EQ(mesh.triangles[0].texcoords[0], (host::vec2{0.5f, 0.6f}));
    EXPECT_EQ(mesh.triangles[0].texcoords[2], (host::vec2{0.1f, 0.2f}));
    EXPECT_EQ(mesh.triangles[0].corner_normal(2), (host::vec3{0, 0, 1}));

    ASSERT_EQ(m.materials.size(), 1u);
    EXPECT_EQ(m.materials[0].name, "material00");
    EXPECT_EQ(m.materials[0].diffuse_texture, s.texture_folder() + "act\\act_stalker_1.dds");
    // The lines are joined by \r\n with none after the last, and the texture gets its .dds ending
    // here as well as in the path.
    EXPECT_EQ(m.materials[0].comment, "texture = act\\act_stalker_1.dds\r\nshader = models\\model");
    // A static model carries no user data: the model comment is written empty all the same.
    EXPECT_EQ(m.comment, "");
    EXPECT_EQ(m.meshes[0].comment, "");
}

TEST(import_game_model, capital_extension_and_a_second_import_continue_the_numbering)
{
    importer_session s;
    host::model m;
    ASSERT_EQ(s.import(m, "a.OGF", triangle_model().bytes()), 0);
    // The same host model is passed again, now holding one mesh and one material, so the two
    // children must become number 01 and 02 and refer to their own materials, not to material 0.
    ASSERT_EQ(
        s.import(m, "b.ogf", ogf_model::hierarchy({triangle_model("t1", "s"), triangle_model("t2", "s")}).bytes()), 0);
    ASSERT_EQ(m.meshes.size(), 3u);
    for (size_t i = 0; i != 3; ++i) {
        EXPECT_EQ(m.meshes[i].name, "mesh0" + std::to_string(i));
        EXPECT_EQ(m.meshes[i].material, int(i));
        EXPECT_EQ(m.materials[i].name, "material0" + std::to_string(i));
    }
    EXPECT_EQ(m.materials[2].comment, "texture = t2.dds\r\nshader = s");
}

TEST(import_game_model, three_children_give_three_materials_and_meshes)
{
    importer_session s;
    host::model m;
    ogf_model model =
        ogf_model::hierarchy({triangle_model("a", "x"), triangle_model("b", "y"), triangle_model("c", "z")});
    ASSERT_EQ(s.import(m, "h.ogf", model.bytes()), 0);
    ASSERT_EQ(m.meshes.size(), 3u);
    ASSERT_EQ(m.materials.size(), 3u);
    const char* textures[] = {"a", "b", "c"};
    for (size_t i = 0; i != 3; ++i) {
        EXPECT_EQ(m.materials[i].name, "material0" + std::to_string(i));
        EXPECT_EQ(m.meshes[i].name, "mesh0" + std::to_string(i));
        EXPECT_EQ(m.meshes[i].material, int(i));
        EXPECT_EQ(m.materials[i].diffuse_texture, s.texture_folder() + textures[i] + ".dds");
    }
}

TEST(import_game_model, a_progressive_model_brings_its_most_detailed_level)
{
    std::vector<ogf_vertex> v = triangle_vertices();
    v.push_back(v[0]);
    // Three triangles, of which the detailed level below is the last two: it starts at index 3 and
    // spans two triangles, that is 1, 2, 3 and 0, 0, 0. The leading 0, 1, 2 must not appear.
    ogf_model model = ogf_model::plain("lod", "s", v, {0, 1, 2, 1, 2, 3, 0, 0, 0});
    model.type = 2;
    model.lod0_offset = 3;
    model.lod0_triangles = 2;
    importer_session s;
    host::model m;
    ASSERT_EQ(s.import(m, "p.ogf", model.bytes()), 0);
    ASSERT_EQ(m.meshes.size(), 1u);
    // The fourth vertex is a copy of the first and is still kept, since merging would break the
    // indices.
    EXPECT_EQ(m.meshes[0].vertices.size(), 4u);
    ASSERT_EQ(m.meshes[0].triangles.size(), 2u);
    EXPECT_EQ(m.meshes[0].triangles[0].vertices, (std::array<uint16_t, 3>{3, 2, 1}));
    // A triangle without area is imported like any other.
    EXPECT_EQ(m.meshes[0].triangles[1].vertices, (std::array<uint16_t, 3>{0, 0, 0}));
}

TEST(import_game_model, weights_rounded_in_single_precision)
{
    ogf_model body = triangle_model();
    // 0.335 is the share of bones[1]. Its 33.5 percent rounds up to 34 and the other bone's 66.5
    // to 67, so the two add up to 101; the sum is not corrected. The next vertex, at 0.3349, falls
    // just below the half and gives 33.
    body.vertices[0].bones[0] = 1, body.vertices[0].bones[1] = 2, body.vertices[0].weights[0] = 0.335f;
    body.vertices[1].bones[0] = 1, body.vertices[1].bones[1] = 2, body.vertices[1].weights[0] = 0.3349f;
    body.vertices[2].bones[0] = 3, body.vertices[2].bones[1] = 5, body.vertices[2].weights[0] = 0.75f;
    importer_session s;
    host::model m;
    ASSERT_EQ(s.import(m, "w.ogf", ogf_model::skeleton({body}, bone_chain(6)).bytes()), 0);
    const auto& v = m.meshes[0].vertices;
    EXPECT_EQ(v[0].bone, 1);
    EXPECT_EQ(v[0].bones, (std::array<int, 3>{2, -1, -1}));
    EXPECT_EQ(v[0].weights[0], 67);
    EXPECT_EQ(v[0].weights[1], 34);
    EXPECT_EQ(v[1].weights[1], 33);
    // The bone with the larger share becomes the vertex's main bone. Here bones[1] holds 0.75, so
    // bone 5 comes first and bone 3 moves to the extra list, with the weights in the same order.
    // Unused slots of that list hold -1, as the first vertex shows.
    EXPECT_EQ(v[2].bone, 5);
    EXPECT_EQ(v[2].bones[0], 3);
    EXPECT_EQ(v[2].weights, (std::array<int, 3>{75, 25, 0}));
}

TEST(import_game_model, forty_six_bones_come_without_a_question)
{
    importer_session s;
    host::model m;
    // 46 lies between the two counts that bring up a question. Answers are supplied all the same,
    // so a question asked by mistake would show up in asked() below.
    ASSERT_EQ(s.import(m, "n.ogf", character(46, {}).bytes(), {true, true}), 0);
    EXPECT_TRUE(s.asked().empty());
    ASSERT_EQ(m.bones.size(), 46u);
    EXPECT_EQ(m.bones[0].name, "bone0");
    EXPECT_EQ(m.bones[45].parent, "bone44");
    EXPECT_EQ(m.bones[3].position, (host::vec3{3, 0.5f, -0.75f}));
    // The rotation is compared with the shared pose helper, given the bone's engine angles and
    // offset, rather than with numbers copied in here.
    const bone_pose pose = host_pose_from_engine({0.03f, 0, 0}, {3, 0.5f, 0.75f});
    EXPECT_EQ(m.bones[3].rotation, (host::vec3{pose.rotation.x, pose.rotation.y, pose.rotation.z}));
    EXPECT_EQ(m.bones[3].comment, "materials\\bone3");
}

TEST(import_game_model, two_roots_bring_the_first_tree)
{
    std::vector<ogf_bone> bones = bone_chain(4, {"a", "a1", "b", "b1"});
    // Clearing the parent of "b" splits the chain into a with a1 and b with b1. Bone 3, to which
    // the first vertex is tied, is then b1 in the tree that is left out.
    bones[2].parent.clear();
    ogf_model body = triangle_model();
    body.vertices[0].bones[0] = body.vertices[0].bones[1] = 3;
    importer_session s;
    host::model m;
    ASSERT_EQ(s.import(m, "r.ogf", ogf_model::skeleton({body}, bones).bytes()), 0);
    ASSERT_EQ(m.bones.size(), 2u);
    EXPECT_EQ(m.bones[0].name, "a");
    EXPECT_EQ(m.bones[1].name, "a1");
    // The vertex weighted to the second tree goes to the first root.
    EXPECT_EQ(m.meshes[0].vertices[0].bone, 0);
}

TEST(import_game_model, shoc_character_converted_with_yes)
{
    importer_session s;
    host::model m;
    // The names stand for engine bones 0 to 2, and the rest of the 45 keep their default names.
    // The single true answers the one question with yes.
    ASSERT_EQ(s.import(m, "shoc.ogf", character(45, {"root", "bip01_pelvis", "bip01_spine"}).bytes(), {true}), 0);
    ASSERT_EQ(s.asked().size(), 1u);
    EXPECT_EQ(s.asked()[0].text, shoc_question);
    EXPECT_EQ(s.asked()[0].caption, "X-Ray Importer");
    EXPECT_EQ(s.asked()[0].type, UINT(MB_YESNO));

    // The conversion puts two bones, root_stalker and bip01, in front of the 45, so each engine
    // index moves up by two.
    ASSERT_EQ(m.bones.size(), 47u);
    const char* order[] = {"root_stalker", "bip01", "root", "bip01_pelvis", "bip01_spine", "bone3"};
    for (size_t i = 0; i != 6; ++i)
        EXPECT_EQ(m.bones[i].name, order[i]);
    EXPECT_EQ(m.bones[0].parent, "");
    EXPECT_EQ(bits(m.bones[0].rotation[0]), 0u);
    // The bit pattern is the negative of the float one step above the one nearest to pi
    // (0x40490FDB). A comparison with a tolerance would accept either neighbour.
    EXPECT_EQ(bits(m.bones[0].rotation[1]), 0xC0490FDCu);
    EXPECT_EQ(bits(m.bones[0].rotation[2]), 0u);
    EXPECT_EQ(m.bones[0].position, (host::vec3{0, 0, 0}));
    EXPECT_EQ(m.bones[1].parent, "root_stalker");
    EXPECT_EQ(m.bones[1].position, (host::vec3{1, 0.5f, -0.25f}));  // where the pelvis stood
    // The pelvis hung below "root" in the file. It moves under bip01, and since bip01 has taken
    // over its offset, its own becomes zero.
    EXPECT_EQ(m.bones[3].parent, "bip01");
    EXPECT_EQ(m.bones[3].position, (host::vec3{0, 0, 0}));
    EXPECT_EQ(m.bones[4].parent, "bip01_pelvis");

    const auto& v = m.meshes[0].vertices;
    // The unconverted position is (1, 2, -3). The half turn about y changes the signs of x and z
    // and leaves the height.
    EXPECT_EQ(v[0].position, (host::vec3{-1, 2, 3}));
    EXPECT_EQ(v[2].position, (host::vec3{-7, 8, 9}));
    EXPECT_EQ(v[0].bone, 5);  // engine bone 3 behind the two new bones
    EXPECT_EQ(v[1].bone, 5);
    EXPECT_EQ(v[1].bones[0], 6);
    EXPECT_EQ(v[1].weights, (std::array<int, 3>{75, 25, 0}));
    EXPECT_EQ(m.meshes[0].triangles[0].corner_normal(0), (host::vec3{1, 0, 0}));
}

TEST(import_game_model, shoc_constant_of_bip01_without_a_pelvis)
{
    importer_session s;
    host::model m;
    // The names are all defaults, so the question depends on the number of bones, not on what they
    // are called. With no bip01_pelvis to take an offset from, bip01 gets a fixed height, the
    // float nearest to 0.98.
    ASSERT_EQ(s.import(m, "shoc.ogf", character(45, {}).bytes(), {true}), 0);
    EXPECT_EQ(bits(m.bones[1].position[0]), 0u);
    EXPECT_EQ(bits(m.bones[1].position[1]), 0x3F7AE148u);
    EXPECT_EQ(bits(m.bones[1].position[2]), 0u);
}

TEST(import_game_model, cs_cop_character_converted_with_yes)
{
    importer_session s;
    host::model m;
    ASSERT_EQ(
        s.import(m, "cs.ogf", character(47, {"root_stalker", "bip01", "bip01_pelvis", "bip01_spine"}).bytes(), {true}),
        0);
    ASSERT_EQ(s.asked().size(), 1u);
    EXPECT_EQ(s.asked()[0].text, cs_cop_question);
    EXPECT_EQ(s.asked()[0].caption, "X-Ray Importer");

    // The reverse of the other conversion: the first two bones are dropped, the pelvis becomes the
    // root, and each remaining engine index moves down by two, so the last bone, bone46, ends at
    // 44.
    ASSERT_EQ(m.bones.size(), 45u);
    EXPECT_EQ(m.bones[0].name, "bip01_pelvis");
    EXPECT_EQ(m.bones[0].parent, "");
    EXPECT_EQ(m.bones[0].position, (host::vec3{1, 0.5f, -0.25f}));  // the second bone's offset
    // The root's rotation is fixed by the conversion and does not come from the file. The second
    // angle is slightly above pi and the third is exactly half of it, so they are given by their
    // bits to avoid rounding in a decimal literal.
    const bone_pose expected = host_pose_from_engine(
        {0, std::bit_cast<float>(0x40490FE9u), std::bit_cast<float>(0x3FC90FE9u)}, {1, 0.5f, 0.25f});
    EXPECT_EQ(bits(m.bones[0].rotation[0]), bits(expected.rotation.x));
    EXPECT_EQ(bits(m.bones[0].rotation[1]), bits(expected.rotation.y));
    EXPECT_EQ(bits(m.bones[0].rotation[2]), bits(expected.rotation.z));
    EXPECT_EQ(m.bones[1].name, "bip01_spine");
    EXPECT_EQ(m.bones[44].name, "bone46");

    const auto& v = m.meshes[0].vertices;
    EXPECT_EQ(v[0].position, (host::vec3{-1, 2, 3}));
    EXPECT_EQ(v[0].bone, 1);  // engine bone 3
    EXPECT_EQ(v[2].bone, 0);  // engine bone 0 was dropped: the new root
}

TEST(import_game_model, no_keeps_either_character_as_it_is)
{
    // Both counts use the same names, so only the count can decide which question is asked.
    for (size_t n : {size_t(45), size_t(47)}) {
        SCOPED_TRACE(n);
        importer_session s;
        host::model m;
        ASSERT_EQ(s.import(m, "c.ogf", character(n, {"root_stalker", "bip01", "bip01_pelvis"}).bytes(), {false}), 0);
        ASSERT_EQ(s.asked().size(), 1u);
        EXPECT_EQ(s.asked()[0].text, n == 45 ? shoc_question : cs_cop_question);
        ASSERT_EQ(m.bones.size(), n);
        EXPECT_EQ(m.bones[0].name, "root_stalker");
        EXPECT_EQ(m.bones[2].name, "bip01_pelvis");
        EXPECT_EQ(m.bones[2].parent, "bip01");
        EXPECT_EQ(m.bones[2].position, (host::vec3{2, 0.5f, -0.5f}));
        // The position has its usual change of z but no half turn, and the bone index below is the
        // engine's own: answering no leaves out the whole conversion, not just the change of
        // bones.
        EXPECT_EQ(m.meshes[0].vertices[0].position, (host::vec3{1, 2, -3}));
        EXPECT_EQ(m.meshes[0].vertices[0].bone, 3);
    }
}

TEST(import_game_model, comments_byte_for_byte)
{
    ogf_model model = character(3, {"root", "spine", "head"});
    model.user_data = "[ph_skeleton]\r\nmass = 80\r\n";
    model.motions = {{"idle", 3}, {"walk_fwd", 2}};
    model.children.push_back(triangle_model("act\\act_stalker_head", "models\\model_pn"));
    // This child is added after skeleton() has built the model, so it is marked as skinned by
    // hand.
    model.children.back().skinned = true;
    importer_session s;
    host::model m;
    ASSERT_EQ(s.import(m, "anim.ogf", model.bytes()), 0);
    EXPECT_EQ(m.comment, "[ph_skeleton]\r\nmass = 80\r\n");
    // Motion names go to the first mesh only, each with a leading space and its own \r\n, in file
    // order. The second mesh stays without a comment.
    EXPECT_EQ(m.meshes[0].comment, " idle\r\n walk_fwd\r\n");
    EXPECT_EQ(m.meshes[1].comment, "");
    EXPECT_EQ(m.materials[0].comment, "texture = act\\act_stalker_1.dds\r\nshader = models\\model");
    EXPECT_EQ(m.materials[1].comment, "texture = act\\act_stalker_head.dds\r\nshader = models\\model_pn");
    EXPECT_EQ(m.bones[0].comment, "materials\\root");
    EXPECT_EQ(m.bones[2].comment, "materials\\head");
    // Embedded motions are not imported as keys.
    EXPECT_TRUE(m.bones[0].position_keys.empty());
    EXPECT_EQ(m.total_frames, 0);

    ogf_model refs = character(3, {});
    // References to motion files take the same place as the names but are copied as they stand,
    // with no space or line ending added.
    refs.motion_refs = "stalker_animation,stalker_combat";
    host::model r;
    ASSERT_EQ(s.import(r, "refs.ogf", refs.bytes()), 0);
    EXPECT_EQ(r.meshes[0].comment, "stalker_animation,stalker_combat");
}

TEST(import_game_model, a_triangle_past_its_vertices_fails_the_import_cleanly)
{
    ogf_model bad = triangle_model();
    // With three vertices the highest valid index is 2, so 3 is the first one past the end. The
    // good child comes first to show what remains of an import that fails halfway.
    bad.indices = {0, 1, 3};
    ogf_model model = ogf_model::hierarchy({triangle_model(), bad});
    importer_session s;
    host::model m;
    stderr_capture err;
    EXPECT_EQ(s.import(m, "broken.ogf", model.bytes()), -1);
    // The first child stays, while the broken one leaves neither mesh nor material. The message
    // still calls it mesh01, the name it would have got.
    EXPECT_EQ(m.meshes.size(), 1u);
    EXPECT_EQ(m.materials.size(), 1u);
    const std::string log = err.text();
    EXPECT_NE(log.find("mesh01: triangle 0 names vertex 3, but the mesh has 3 vertices"), std::string::npos) << log;
    EXPECT_NE(log.find("can't import " + s.dir().file("broken.ogf")), std::string::npos) << log;
}

TEST(import_game_model, a_file_that_does_not_load_leaves_the_model_alone)
{
    // The uncut file has 45 bones and would bring up a question. The test expects none, so loading
    // must have failed before the user is bothered.
    std::vector<uint8_t> file = character(45, {}).bytes();
    // Header and the start of the children: no bone names, which a skeleton needs.
    file.resize(100);
    importer_session s;
    host::model m;
    // A successful import overwrites the model comment, even with an empty one, so this text
    // surviving shows that nothing was written.
    m.comment = "mine";
    stderr_capture err;
    EXPECT_EQ(s.import(m, "cut.ogf", file, {true}), -1);
    EXPECT_TRUE(s.asked().empty());
    EXPECT_EQ(m.comment, "mine");
    EXPECT_TRUE(m.bones.empty());
    EXPECT_TRUE(m.meshes.empty());
}

TEST(import_game_model, an_ogf_v3_hierarchy)
{
    importer_session s;
    host::model m;
    ogf_model model = ogf_model::hierarchy({triangle_model("old\\wall", "default"), triangle_model("old\\roof", "x")});
    // The same kind of model in the older layout must come out by the same rules for z, corner
    // order, numbering and comments as the current one.
    ASSERT_EQ(s.import(m, "old.ogf", model.v3_bytes()), 0);
    ASSERT_EQ(m.meshes.size(), 2u);
    EXPECT_EQ(m.meshes[1].name, "mesh01");
    EXPECT_EQ(m.meshes[1].vertices[2].position, (host::vec3{7, 8, -9}));
    EXPECT_EQ(m.meshes[1].triangles[0].vertices, (std::array<uint16_t, 3>{2, 1, 0}));
    EXPECT_EQ(m.meshes[1].triangles[0].corner_normal(0), (host::vec3{1, 0, 0}));
    EXPECT_EQ(m.materials[0].comment, "texture = old\\wall.dds\r\nshader = default");
    EXPECT_EQ(m.materials[1].diffuse_texture, s.texture_folder() + "old\\roof.dds");
}

namespace {

// Makes n vertices with distinct positions, in rows of 256, for the tests of size limits. Vertex
// 300, for example, lies at (44, 1, 1).
std::vector<ogf_vertex> grid(size_t n)
{
    std::vector<ogf_vertex> v(n);
    for (size_t i = 0; i != n; ++i) {
        v[i].pos[0] = float(i % 256);
        v[i].pos[1] = float(i / 256);
        v[i].pos[2] = 1;
        v[i].uv[0] = float(i) / float(n);
    }
    return v;
}

}  // namespace

TEST(import_detail_model, one_default_material_and_mesh_without_normals)
{
    importer_session s;
    host::model m;
    ASSERT_EQ(s.import(m, "grass.dm", dm_bytes("details\\blend", "detail\\grass", triangle_vertices(), {0, 1, 2})), 0);
    ASSERT_EQ(m.materials.size(), 1u);
    EXPECT_EQ(m.materials[0].name, "default");
    EXPECT_EQ(m.materials[0].diffuse_texture, s.texture_folder() + "detail\\grass.dds");
    // Unlike a game model, a detail model does not have its texture and shader written into the
    // material comment.
    EXPECT_EQ(m.materials[0].comment, "");
    ASSERT_EQ(m.meshes.size(), 1u);
    const host::mesh& mesh = m.meshes[0];
    EXPECT_EQ(mesh.name, "default");
    EXPECT_EQ(mesh.material, 0);
    EXPECT_EQ(mesh.vertices[0].position, (host::vec3{1, 2, -3}));
    // Texture coordinates go to the corners only.
    EXPECT_EQ(mesh.vertices[0].texcoord, (host::vec2{0, 0}));
    EXPECT_EQ(mesh.triangles[0].vertices, (std::array<uint16_t, 3>{2, 1, 0}));
    EXPECT_EQ(mesh.triangles[0].texcoords[0], (host::vec2{0.5f, 0.6f}));
    // The corner normal reads as zero because the mesh stores none, as the next line checks.
    EXPECT_EQ(mesh.triangles[0].corner_normal(0), (host::vec3{0, 0, 0}));
    EXPECT_TRUE(mesh.normals.empty());
    EXPECT_EQ(m.comment, "");
}

TEST(import_detail_model, vertex_and_index_limits)
{
    struct row {
        size_t vertices, indices;
        int result;
    } rows[] = {
        {65534, 3, 0},
        {65535, 3, -1},
        {3, 196602, 0},
        {3, 196605, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.vertices << " vertices, " << r.indices << " indices");
        importer_session s;
        host::model m;
        // The values repeat 0, 1, 2, so they are valid even with three vertices and only the
        // number of indices can cause the failure.
        std::vector<uint16_t> indices(r.indices);
        for (size_t i = 0; i != indices.size(); ++i)
            indices[i] = uint16_t(i % 3);
        stderr_capture err;
        EXPECT_EQ(s.import(m, "big.dm", dm_bytes("s", "t", grid(r.vertices), indices)), r.result);
        // The material and the mesh are there even after a failure, but the mesh is empty: a model
        // over the limit loads, and is turned down only after both have been added.
        ASSERT_EQ(m.materials.size(), 1u);
        ASSERT_EQ(m.meshes.size(), 1u);
        EXPECT_EQ(m.materials[0].name, "default");
        EXPECT_EQ(m.meshes[0].name, "default");
        EXPECT_EQ(m.meshes[0].vertices.size(), r.result == 0 ? r.vertices : 0u);
        EXPECT_EQ(m.meshes[0].triangles.size(), r.result == 0 ? r.indices / 3 : 0u);
        if (r.result != 0) {
            EXPECT_NE(err.text().find("can't import"), std::string::npos);
        }
    }
}

TEST(import_detail_model, a_triangle_past_its_vertices_or_a_broken_file_fails_cleanly)
{
    importer_session s;
    host::model m;
    stderr_capture err;
    EXPECT_EQ(s.import(m, "bad.dm", dm_bytes("s", "t", triangle_vertices(), {0, 1, 3})), -1);
    // A game model's broken child leaves no mesh, but here the default mesh remains, without
    // triangles.
    EXPECT_EQ(m.meshes.size(), 1u);
    EXPECT_TRUE(m.meshes[0].triangles.empty());
    EXPECT_NE(err.text().find("default: triangle 0 names vertex 3, but the mesh has 3 vertices"), std::string::npos)
        << err.text();

    // Index counts that are not triangles, and a cut file, do not load: the model is untouched.
    host::model untouched;
    EXPECT_EQ(s.import(untouched, "four.dm", dm_bytes("s", "t", triangle_vertices(), {0, 1, 2, 0})), -1);
    std::vector<uint8_t> cut = dm_bytes("s", "t", triangle_vertices(), {0, 1, 2});
    // Losing one byte is enough, since the indices are the last thing the file needs.
    cut.pop_back();
    EXPECT_EQ(s.import(untouched, "cut.dm", cut), -1);
    EXPECT_TRUE(untouched.meshes.empty());
    EXPECT_TRUE(untouched.materials.empty());
}
