// Conversion on the library's own model: game models and objects, with motion files, out as an
// .object, a bone list, a motion list and .skl files, through the library and through
// `brakka convert`; every result is read back with the library and compared value for value.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "object_fixtures.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "run_program.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_convert.h"
#include "xr_dm.h"
#include "xr_geom_buf.h"
#include "xr_ogf.h"
#include "xr_ogf_v3.h"
#include "xr_ogf_v4.h"
#include "xr_skl_motion.h"

using namespace brakka;

namespace {

const std::string program = std::string(BRAKKA_BIN_DIR) + "/brakka";

// The part of an object's dump from its list header `from` ("bones 4") up to the header `to`
// (or the end).
std::string dump_part(const std::string& dump, const std::string& from, const std::string& to = "")
{
    auto header = [&dump](const std::string& name, size_t from_pos) {
        for (size_t at = dump.find("\n" + name + " ", from_pos); at != std::string::npos;
             at = dump.find("\n" + name + " ", at + 1))
            if (at + name.size() + 2 < dump.size() &&
                std::isdigit(static_cast<unsigned char>(dump[at + name.size() + 2])))
                return at + 1;
        return std::string::npos;
    };
    size_t start = header(from, 0);
    if (start == std::string::npos)
        return "(no " + from + ")";
    size_t end = to.empty() ? std::string::npos : header(to, start);
    return dump.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The lines of a dump's bones that a bone list holds: no links and no bind pose.
std::string bone_list_part(const std::string& dump)
{
    std::string part = dump_part(dump, "bones", "motions"), kept;
    size_t start = 0;
    for (size_t end; (end = part.find('\n', start)) != std::string::npos || start < part.size(); start = end + 1) {
        end = end == std::string::npos ? part.size() : end;
        const std::string line = part.substr(start, end - start);
        if (!line.starts_with("  bone ") && !line.starts_with("    offset "))
            kept += line + "\n";
    }
    return kept;
}

// A 112-byte shape block of a type (the low half of its first word) and distinct bytes.
std::vector<uint8_t> shape_block(uint16_t type)
{
    std::vector<uint8_t> bytes(112);
    for (size_t i = 0; i != bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + type * 31 + 1);
    bytes[0] = uint8_t(type);
    bytes[1] = 0;
    return bytes;
}

// Four bones with a shape of each type (none, box, sphere, cylinder), each joint type, and
// limits, masses and materials of their own.
std::vector<ogf_bone> physics_bones()
{
    std::vector<ogf_bone> bones = sample_bones();
    ogf_bone arm = bones[2];
    arm.name = "arm";
    arm.parent = "spine";
    bones.push_back(arm);
    for (size_t i = 0; i != bones.size(); ++i) {
        ogf_bone& b = bones[i];
        b.shape = shape_block(uint16_t(i));
        b.joint_type = uint32_t(i);
        for (size_t v = 0; v != 14; ++v)
            b.joint_values[v] = float(i + 1) * 0.25f - float(v) * 0.125f;
        b.mass = 3.5f + float(i);
        b.center_of_mass[1] = float(i) / 8;
        b.gamemtl = "materials\\bone" + std::to_string(i);
        b.ik_flags = uint32_t(i % 2);
        b.break_force = 10 + float(i);
        b.break_torque = 20 + float(i);
        b.friction = 0.5f + float(i) / 4;
    }
    return bones;
}

// The sample motions over the four bones, bound to two bone parts, and a third motion bound
// to the bone "head".
ogf_motion_set physics_motions()
{
    ogf_motion_set set = sample_motion_set();
    set.partitions = {{"lower", {{"root", 0}, {"spine", 1}}}, {"upper", {{"head", 2}, {"arm", 3}}}};
    for (ogf_motion& m : set.motions)
        m.tracks.push_back(m.tracks.back());
    set.motions[0].bone_or_part = 1;
    set.motions[0].accrue = 3.5f;
    set.motions[0].falloff = 1.25f;
    set.motions[0].power = 0.75f;
    ogf_motion fx = set.motions[1];
    fx.name = "flinch";
    fx.id = 2;
    fx.flags = xr_skl_motion::flag_fx | xr_skl_motion::flag_stop_at_end;
    fx.bone_or_part = 2;
    set.motions.push_back(fx);
    set.key_order = {1, 2, 0};
    return set;
}

// An animated skeleton (type 3) of one skinned child over the bones.
chunk_builder skeleton_file(const std::vector<ogf_bone>& bones)
{
    chunk_builder child;
    child.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain_2));
    child.chunk(ogf4_chunk_texture, ogf_texture_payload("act\\body", "models\\skin"));
    child.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_2link_short, grid_vertices(2, unsigned(bones.size()))));
    child.chunk(ogf4_chunk_indices, ogf4_indices_payload(grid_indices(2)));
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_animated_skeleton, 3));
    file.open(ogf4_chunk_children).chunk(0, child).close();
    file.chunk(ogf4_chunk_lods, chunk_builder().str("lod\\far_actor"));
    file.chunk(ogf4_chunk_user_data, chunk_builder().str("[ik]\nbones = 4"));
    file.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(bones));
    file.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(bones));
    return file;
}

std::vector<uint8_t> physics_model()
{
    const std::vector<ogf_bone> bones = physics_bones();
    const ogf_motion_set motions = physics_motions();
    chunk_builder file = skeleton_file(bones);
    file.chunk(ogf4_chunk_description, ogf4_description_payload({}));
    file.compressed_chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(motions));
    file.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(motions));
    return file.bytes();
}

class convert : public ::testing::Test {
protected:
    run_result brakka(const std::vector<std::string>& args) { return run_program(program, args, dir.path()); }
    std::unique_ptr<xr_object> load(const std::string& name)
    {
        std::string reason;
        std::unique_ptr<xr_object> model = load_model_file(dir.file(name), reason);
        EXPECT_NE(model, nullptr) << reason;
        return model;
    }
    // The model as the conversion must keep it: loaded and made editable by the library
    // itself, its joint limits turned when an editable form is written.
    std::unique_ptr<xr_ogf> reference(const std::string& name, bool turned)
    {
        std::unique_ptr<xr_ogf> model = load_ogf(dir.file(name).c_str());
        EXPECT_NE(model, nullptr);
        if (!model)
            return nullptr;
        model->to_editable();
        if (turned)
            turn_joint_limits(*model);
        return model;
    }
    temp_dir dir;
};

// Each bone's values against the file's own, the limits turned the editor's way round.
// A bone list holds no parents and no bind pose (pose false).
void expect_bones_as_written(const xr_object& got, const std::vector<ogf_bone>& want, bool pose = true)
{
    ASSERT_EQ(got.bones().size(), want.size());
    for (size_t i = 0; i != want.size(); ++i) {
        const xr_bone& b = *got.bones()[i];
        const ogf_bone& w = want[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(b.name(), w.name);
        EXPECT_EQ(b.parent_name(), pose ? w.parent : "");
        EXPECT_EQ(b.gamemtl(), w.gamemtl);
        u8 shape[xr_bone_shape::file_size];
        b.shape().save(shape);
        EXPECT_EQ(std::vector<uint8_t>(shape, shape + sizeof shape), w.shape);
        EXPECT_EQ(b.ik_data().type, w.joint_type);
        for (size_t axis = 0; axis != 3; ++axis) {
            const xr_joint_limit& l = b.ik_data().limits[axis];
            EXPECT_EQ(l.limit.x, -w.joint_values[4 * axis + 1]) << "axis " << axis;
            EXPECT_EQ(l.limit.y, -w.joint_values[4 * axis]) << "axis " << axis;
            EXPECT_EQ(l.spring_factor, w.joint_values[4 * axis + 2]);
            EXPECT_EQ(l.damping_factor, w.joint_values[4 * axis + 3]);
        }
        EXPECT_EQ(b.ik_data().spring_factor, w.joint_values[12]);
        EXPECT_EQ(b.ik_data().damping_factor, w.joint_values[13]);
        EXPECT_EQ(b.ik_flags(), w.ik_flags);
        EXPECT_EQ(b.break_force(), w.break_force);
        EXPECT_EQ(b.break_torque(), w.break_torque);
        EXPECT_EQ(b.friction(), w.friction);
        EXPECT_EQ(b.mass(), w.mass);
        EXPECT_EQ(b.center_of_mass(), (xr_vector3{w.center_of_mass[0], w.center_of_mass[1], w.center_of_mass[2]}));
        if (pose) {
            EXPECT_EQ(b.bind_offset(), (xr_vector3{w.bind_offset[0], w.bind_offset[1], w.bind_offset[2]}));
            EXPECT_EQ(b.bind_rotate(), (xr_vector3{w.bind_rotate[0], w.bind_rotate[1], w.bind_rotate[2]}));
        }
    }
}

// The play parameters of each motion against the definitions of the file.
void expect_motions_as_written(const xr_object& got, const ogf_motion_set& want)
{
    ASSERT_EQ(got.motions().size(), want.motions.size());
    for (const ogf_motion& w : want.motions) {
        SCOPED_TRACE(w.name);
        const xr_skl_motion& m = *got.motions()[w.id];
        EXPECT_EQ(m.name(), w.name);
        EXPECT_EQ(m.flags(), w.flags);
        EXPECT_EQ(m.bone_or_part(), w.bone_or_part);
        EXPECT_EQ(m.speed(), w.speed);
        EXPECT_EQ(m.power(), w.power);
        EXPECT_EQ(m.accrue(), w.accrue);
        EXPECT_EQ(m.falloff(), w.falloff);
        EXPECT_EQ(m.bone_motions().size(), w.tracks.size());
    }
}

TEST_F(convert, a_skeletal_model_keeps_its_physics_partitions_motions_and_texts_in_every_output)
{
    ASSERT_TRUE(dir.write("actor.ogf", physics_model()));
    run_result r = brakka({"convert", "actor.ogf", "-o", "actor.object"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* out : {"actor.bones", "actor.skls"}) {
        r = brakka({"convert", "actor.ogf", "-o", out});
        ASSERT_EQ(r.status, 0) << out << "\n" << r.err;
    }
    r = brakka({"convert", "actor.ogf", "-o", "motions/", "--format", "skl"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::unique_ptr<xr_ogf> turned = reference("actor.ogf", true);
    const std::unique_ptr<xr_ogf> as_read = reference("actor.ogf", false);
    ASSERT_TRUE(turned && as_read);
    const std::string want = dump_object(*turned);

    xr_object object;
    ASSERT_TRUE(object.load_object(dir.file("actor.object").c_str()));
    EXPECT_EQ(dump_object(object), want);
    expect_bones_as_written(object, physics_bones());
    expect_motions_as_written(object, physics_motions());
    EXPECT_EQ(object.user_data(), "[ik]\nbones = 4");
    EXPECT_EQ(object.extra_text(), "lod\\far_actor");
    EXPECT_EQ(object.revision(), (xr_object_revision{"creator", 2000, "modifier", 3000}));
    ASSERT_EQ(object.partitions().size(), 2u);
    EXPECT_EQ(object.partitions()[1]->name(), "upper");
    EXPECT_EQ(object.partitions()[1]->bones(), (std::vector<std::string>{"head", "arm"}));
    ASSERT_EQ(object.surfaces().size(), 1u);
    EXPECT_EQ(object.surfaces()[0]->texture(), "act\\body");
    EXPECT_EQ(object.surfaces()[0]->eshader(), "models\\skin");

    xr_object bones;
    ASSERT_TRUE(bones.load_bones(dir.file("actor.bones").c_str()));
    EXPECT_EQ(bone_list_part(dump_object(bones)), bone_list_part(want));
    EXPECT_EQ(dump_part(dump_object(bones), "partitions"), dump_part(want, "partitions"));
    expect_bones_as_written(bones, physics_bones(), false);

    // Motions alone keep the joint blocks out of it: the list is the model's as read.
    xr_object list;
    ASSERT_TRUE(list.load_motions(dir.file("actor.skls").c_str()));
    EXPECT_EQ(dump_part(dump_object(list), "motions", "partitions"), dump_part(want, "motions", "partitions"));
    expect_motions_as_written(list, physics_motions());

    ASSERT_EQ(as_read->motions().size(), 3u);
    for (auto& motion : as_read->motions()) {
        const std::string name = motion->name();
        SCOPED_TRACE(name);
        xr_object one;
        one.motions().push_back(std::make_unique<xr_skl_motion>());
        ASSERT_TRUE(one.motions()[0]->load_skl(dir.file("motions/" + name + ".skl").c_str()));
        xr_object expected;
        expected.motions().push_back(std::move(motion));
        EXPECT_EQ(dump_part(dump_object(one), "motions", "partitions"),
                  dump_part(dump_object(expected), "motions", "partitions"));
    }
}

TEST_F(convert, a_v3_rigid_skeleton_keeps_its_bones)
{
    ASSERT_TRUE(dir.write("box.ogf", sample_ogf3_rigid()));
    run_result r = brakka({"convert", "box.ogf", "-o", "box.object"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::unique_ptr<xr_ogf> want = reference("box.ogf", true);
    ASSERT_TRUE(want);
    ASSERT_EQ(want->bones().size(), sample_bones().size());
    xr_object object;
    ASSERT_TRUE(object.load_object(dir.file("box.object").c_str()));
    EXPECT_EQ(dump_object(object), dump_object(*want));
    ASSERT_EQ(object.bones().size(), 3u);
    EXPECT_EQ(object.bones()[2]->name(), "head");
    const std::vector<ogf_bone> bones = sample_bones();
    const float* stored = bones[2].joint_values;
    EXPECT_EQ(object.bones()[2]->ik_data().limits[1].limit, (xr_vector2{-stored[5], -stored[4]}));
    EXPECT_EQ(object.surfaces()[0]->texture(), "props\\box");
}

TEST_F(convert, a_detail_model_gets_its_normals_and_keeps_its_texture_and_shader)
{
    ASSERT_TRUE(dir.write("grass.dm", sample_dm()));
    run_result r = brakka({"convert", "grass.dm", "-o", "grass.object"});
    ASSERT_EQ(r.status, 0) << r.err;
    xr_dm dm;
    ASSERT_TRUE(dm.load(dir.file("grass.dm").c_str()));
    dm.to_editable();
    xr_object object;
    ASSERT_TRUE(object.load_object(dir.file("grass.object").c_str()));
    EXPECT_EQ(dump_object(object), dump_object(dm));
    ASSERT_EQ(object.surfaces().size(), 1u);
    EXPECT_EQ(object.surfaces()[0]->texture(), dm.texture());
    EXPECT_EQ(object.surfaces()[0]->eshader(), dm.shader());
    ASSERT_EQ(object.meshes().size(), 1u);
    EXPECT_FALSE(object.meshes()[0]->faces().empty());
}

// Other tools store the description record compressed; its values reach the object.
TEST_F(convert, a_compressed_description_and_a_motion_reference_come_through)
{
    chunk_builder file = skeleton_file(physics_bones());
    file.compressed_chunk(ogf4_chunk_description, ogf4_description_payload({"a.object", "b", 7, "c", 8, "d", 9}));
    file.chunk(ogf4_chunk_motion_ref, chunk_builder().str("actors\\stalker_animation"));
    ASSERT_TRUE(dir.write("packed.ogf", file.bytes()));
    run_result r = brakka({"convert", "packed.ogf", "-o", "packed.object"});
    ASSERT_EQ(r.status, 0) << r.err;
    xr_object object;
    ASSERT_TRUE(object.load_object(dir.file("packed.object").c_str()));
    EXPECT_EQ(object.revision(), (xr_object_revision{"c", 8, "d", 9}));
    EXPECT_EQ(object.motion_refs(), "actors\\stalker_animation");
    expect_bones_as_written(object, physics_bones());
    const std::unique_ptr<xr_ogf> want = reference("packed.ogf", true);
    ASSERT_TRUE(want);
    EXPECT_EQ(dump_object(object), dump_object(*want));

    // The plug-ins read it through the same loader.
    ASSERT_TRUE(dir.write("xray_path.ltx", std::string("$logs$ = true| false| $fs_root$| logs\\\r\n")));
    r = brakka({"--root", dir.path(), "convert", "packed.ogf", "-o", "host.object", "--through-host", "--no"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.exists("host.object"));
}

// The motion file of a game: its bones in another order than the object's, so that the motion
// bound to one bone must find it by name.
ogf_motion_set reordered_motions()
{
    ogf_motion_set set = physics_motions();
    set.partitions = {{"all", {{"arm", 0}, {"head", 1}, {"spine", 2}, {"root", 3}}}};
    set.motions[2].bone_or_part = 1;  // "head" in the file's list
    return set;
}

std::vector<uint8_t> omf_file(const ogf_motion_set& set)
{
    chunk_builder file;
    file.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(set));
    file.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(set));
    return file.bytes();
}

TEST_F(convert, an_object_takes_the_motions_and_bone_parts_of_a_motion_file)
{
    // The object: the skeleton of the game model without motions or partitions.
    ASSERT_TRUE(dir.write("actor.ogf", physics_model()));
    std::unique_ptr<xr_object> model = load("actor.ogf");
    ASSERT_TRUE(model);
    turn_joint_limits(*model);
    model->motions().clear();
    model->partitions().clear();
    ASSERT_TRUE(model->save_object(dir.file("actor.object").c_str()));
    ASSERT_TRUE(dir.write("game.omf", omf_file(reordered_motions())));

    run_result r = brakka({"convert", "actor.object", "--motions", "game.omf", "-o", "full.object"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = brakka({"convert", "actor.object", "--motions", "game.omf", "-o", "actor.skls"});
    ASSERT_EQ(r.status, 0) << r.err;

    xr_ogf_v4 omf;
    ASSERT_TRUE(omf.load_omf(dir.file("game.omf").c_str()));
    xr_object object;
    ASSERT_TRUE(object.load_object(dir.file("full.object").c_str()));
    // Everything of the object stays; the motions and bone parts are the file's.
    xr_object original;
    ASSERT_TRUE(original.load_object(dir.file("actor.object").c_str()));
    EXPECT_EQ(dump_part(dump_object(object), "flags", "motions"), dump_part(dump_object(original), "flags", "motions"));
    omf.motions()[2]->bone_or_part() = 2;  // "head" in the object's list
    EXPECT_EQ(dump_part(dump_object(object), "motions"), dump_part(dump_object(omf), "motions"));
    ASSERT_EQ(object.partitions().size(), 1u);
    EXPECT_EQ(object.partitions()[0]->bones(), (std::vector<std::string>{"arm", "head", "spine", "root"}));

    xr_object list;
    ASSERT_TRUE(list.load_motions(dir.file("actor.skls").c_str()));
    EXPECT_EQ(dump_part(dump_object(list), "motions", "partitions"),
              dump_part(dump_object(omf), "motions", "partitions"));

    // An object re-saves whole.
    r = brakka({"convert", "actor.object", "-o", "again.object"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("again.object"), dir.read("actor.object"));
}

TEST_F(convert, a_motion_naming_a_missing_bone_fails_with_its_name_and_changes_nothing)
{
    ASSERT_TRUE(dir.write("actor.ogf", physics_model()));
    ogf_motion_set set = reordered_motions();
    set.partitions[0].bones[0].first = "tail";
    ASSERT_TRUE(dir.write("game.omf", omf_file(set)));
    ASSERT_TRUE(dir.write("kept.object", std::string("earlier")));

    run_result r = brakka({"convert", "actor.ogf", "--motions", "game.omf", "-o", "new.object"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bone \"tail\""), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("new.object"));
    r = brakka({"convert", "actor.ogf", "--motions", "game.omf", "-o", "kept.object", "--yes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_text_file(dir.file("kept.object")), "earlier");

    // The library leaves the model as it was.
    std::unique_ptr<xr_object> model = load("actor.ogf");
    ASSERT_TRUE(model);
    const std::string before = dump_object(*model);
    std::string reason;
    {
        stderr_capture quiet;
        EXPECT_FALSE(add_motion_file(*model, dir.file("game.omf"), reason));
        EXPECT_FALSE(add_motion_file(*model, dir.file("missing.skls"), reason));
        EXPECT_NE(reason.find("cannot open"), std::string::npos) << reason;
        EXPECT_FALSE(add_motion_file(*model, dir.file("actor.ogf"), reason));
    }
    EXPECT_EQ(dump_object(*model), before);
}

TEST_F(convert, skl_outputs_pick_their_motion_and_existing_targets_are_asked_about)
{
    ASSERT_TRUE(dir.write("actor.ogf", physics_model()));
    // Several motions: the one to write must be named.
    run_result r = brakka({"convert", "actor.ogf", "-o", "one.skl"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("walk, idle, flinch"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("one.skl"));
    r = brakka({"convert", "actor.ogf", "-o", "one.skl", "--motion", "jump"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no motion \"jump\""), std::string::npos) << r.err;
    r = brakka({"convert", "actor.ogf", "-o", "one", "--format", "skl", "--motion", "idle"});
    ASSERT_EQ(r.status, 0) << r.err;
    xr_skl_motion idle;
    ASSERT_TRUE(idle.load_skl(dir.file("one.skl").c_str()));
    EXPECT_EQ(idle.name(), "idle");

    // A motion file brings a motion of a name the model has: it takes that one's place.
    idle.speed() = 9;
    ASSERT_TRUE(idle.save_skl(dir.file("fast.skl").c_str()));
    r = brakka({"convert", "actor.ogf", "--motions", "fast.skl", "-o", "all.skls"});
    ASSERT_EQ(r.status, 0) << r.err;
    xr_object list;
    ASSERT_TRUE(list.load_motions(dir.file("all.skls").c_str()));
    ASSERT_EQ(list.motions().size(), 3u);
    EXPECT_EQ(list.motions()[1]->name(), "idle");
    EXPECT_EQ(list.motions()[1]->speed(), 9.f);

    // An existing target: No (the default without a terminal) keeps it, Yes replaces it.
    ASSERT_TRUE(dir.write("actor.bones", std::string("earlier")));
    r = brakka({"convert", "actor.ogf", "-o", "actor.bones"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Перезаписать?"), std::string::npos) << r.err;
    EXPECT_EQ(read_text_file(dir.file("actor.bones")), "earlier");
    r = brakka({"convert", "actor.ogf", "-o", "actor.bones", "--answer", "yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    xr_object bones;
    EXPECT_TRUE(bones.load_bones(dir.file("actor.bones").c_str()));

    // --motion names the motion of one .skl only.
    r = brakka({"convert", "actor.ogf", "-o", "some.object", "--motion", "idle"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(dir.exists("some.object"));

    // Options of this path refused on the host's.
    r = brakka({"convert", "actor.ogf", "--motions", "x.omf", "-o", "a.object", "--through-host"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--motions"), std::string::npos) << r.err;
}

// Motion names come from the file: one that is not a plain file name writes nothing.
TEST_F(convert, motion_names_that_are_not_file_names_are_refused_for_a_folder)
{
    for (const char* name : {"../escape", "a/b", "..", "c:\\x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_plain_file_name(name));
        ogf_motion_set set = physics_motions();
        set.motions[1].name = name;
        chunk_builder file = skeleton_file(physics_bones());
        file.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(set));
        file.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(set));
        ASSERT_TRUE(dir.write("in/actor.ogf", file.bytes()));
        run_result r = brakka({"convert", "in/actor.ogf", "-o", "in/out/", "--format", "skl"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot name a file"), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("in/out"));
        EXPECT_FALSE(dir.exists("in/escape.skl"));
    }
    EXPECT_TRUE(is_plain_file_name("walk_01"));
}

}  // namespace
