// Every motion of the model files shown in a document as an animation of its own: a game
// model's embedded motions and those of a motion file, each sampled as the .skl import of the
// same motion samples it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gltf_document.h"
#include "gltf_validator.h"
#include "ogf_fixtures.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_convert.h"
#include "xr_ogf.h"
#include "xr_ogf_v4.h"
#include "xr_skl_motion.h"

using namespace brakka;

namespace {

const char alias_file[] = "$logs$ = true| false| $fs_root$| logs\\\r\n";

// The sample motions under other names, as a motion file of their own.
std::vector<uint8_t> omf_of_two_more()
{
    ogf_motion_set motions = sample_motion_set();
    motions.motions[0].name = "run";
    motions.motions[1].name = "crouch";
    chunk_builder file;
    file.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(motions));
    file.compressed_chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(motions));
    return file.bytes();
}

// One channel of a glTF animation: its times and values, as stored.
using channel_data = std::pair<std::vector<float>, std::vector<float>>;
// The channels of each animation by name, keyed by target node and path.
using animations = std::map<std::string, std::map<std::pair<int, std::string>, channel_data>>;

animations animations_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string glb = content.str();
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, glb.data() + at, 4);
        return v;
    };
    const uint32_t json_length = u32(12);
    const nlohmann::json doc = nlohmann::json::parse(glb.substr(20, json_length));
    const size_t bin = 20 + json_length + 8;
    auto floats = [&](int accessor) {
        const nlohmann::json& a = doc["accessors"][accessor];
        const nlohmann::json& v = doc["bufferViews"][a["bufferView"].get<int>()];
        const size_t per = a["type"] == "SCALAR" ? 1 : a["type"] == "VEC3" ? 3 : 4;
        std::vector<float> out(a["count"].get<size_t>() * per);
        std::memcpy(out.data(), glb.data() + bin + v.value("byteOffset", 0) + a.value("byteOffset", 0), out.size() * 4);
        return out;
    };
    animations out;
    for (const nlohmann::json& a : doc.value("animations", nlohmann::json::array())) {
        auto& channels = out[a["name"].get<std::string>()];
        for (const nlohmann::json& c : a["channels"]) {
            const nlohmann::json& s = a["samplers"][c["sampler"].get<int>()];
            channels[{c["target"]["node"].get<int>(), c["target"]["path"].get<std::string>()}] = {
                floats(s["input"].get<int>()), floats(s["output"].get<int>())};
        }
    }
    return out;
}

class motion_animations : public program_test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file)));
        ASSERT_TRUE(dir.write("actor.ogf", sample_ogf4_skinned()));
        ASSERT_TRUE(dir.write("more.omf", omf_of_two_more()));
    }
};

TEST_F(motion_animations, a_game_model_and_a_motion_file_give_one_animation_per_motion_as_the_skl_import_samples_it)
{
    run_result r = brakka({"import", "actor.ogf", "--motions", "more.omf", "-o", "all.glb"});
    ASSERT_EQ(r.status, 0) << r.err;
    validator_report report = validate_gltf(dir.file("all.glb"));
    if (report.ran)
        EXPECT_EQ(report.errors, 0) << report.text;
    else if (validator_required())
        ADD_FAILURE() << report.problem;

    // The motions the library finds in the two files, each saved as a .skl of its own.
    std::string reason;
    std::unique_ptr<xr_object> library = load_model_file(dir.file("actor.ogf"), reason);
    ASSERT_TRUE(library) << reason;
    ASSERT_TRUE(add_motion_file(*library, dir.file("more.omf"), reason)) << reason;
    ASSERT_EQ(library->motions().size(), 4u);

    host::motion_list shown;
    const host::model all = host::load_document(dir.file("all.glb"), nullptr, &shown);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(all.total_frames, 0);  // the timeline is left alone
    const animations in_all = animations_of(dir.file("all.glb"));
    EXPECT_EQ(in_all.size(), 4u);

    ASSERT_EQ(brakka({"import", "actor.ogf", "--through-host", "-o", "base.glb"}).status, 0);
    for (size_t i = 0; i != 4; ++i) {
        const xr_skl_motion& motion = *library->motions()[i];
        SCOPED_TRACE(motion.name());
        EXPECT_EQ(shown[i].name, motion.name());
        // The sample's idle plays on its bone part "body", walk on the whole body.
        EXPECT_EQ(shown[i].bone_part, motion.bone_or_part() == 0 ? "body" : "");
        const std::string skl = motion.name() + ".skl";
        ASSERT_TRUE(motion.save_skl(dir.file(skl).c_str()));
        run_result one = brakka({"import", skl, "--into", "base.glb", "-o", motion.name() + ".glb"});
        ASSERT_EQ(one.status, 0) << one.err;
        const host::model alone = host::load_document(dir.file(motion.name() + ".glb"));

        // The same host keys, frame for frame, and the same frame count.
        EXPECT_EQ(shown[i].frames, alone.total_frames);
        ASSERT_EQ(shown[i].bones.size(), alone.bones.size());
        for (const host::motion_bone_keys& keys : shown[i].bones) {
            const host::bone& b = alone.bones[keys.bone];
            ASSERT_EQ(keys.position_keys.size(), b.position_keys.size()) << b.name;
            ASSERT_EQ(keys.rotation_keys.size(), b.rotation_keys.size()) << b.name;
            for (size_t k = 0; k != b.position_keys.size(); ++k) {
                EXPECT_EQ(keys.position_keys[k].frame, b.position_keys[k].fTime);
                EXPECT_EQ(std::memcmp(keys.position_keys[k].value.data(), b.position_keys[k].Position, 12), 0);
            }
            for (size_t k = 0; k != b.rotation_keys.size(); ++k) {
                EXPECT_EQ(keys.rotation_keys[k].frame, b.rotation_keys[k].fTime);
                EXPECT_EQ(std::memcmp(keys.rotation_keys[k].value.data(), b.rotation_keys[k].Rotation, 12), 0);
            }
        }
        // The document's animation of the motion is the one the .skl import puts on the timeline.
        auto named = in_all.find(motion.name());
        ASSERT_NE(named, in_all.end());
        const animations timeline = animations_of(dir.file(motion.name() + ".glb"));
        ASSERT_EQ(timeline.count("keys"), 1u);
        EXPECT_FALSE(named->second.empty());
        EXPECT_EQ(named->second, timeline.at("keys"));
    }
}

TEST_F(motion_animations, the_summary_lists_the_motions_and_make_reads_the_json_that_lists_them)
{
    ASSERT_EQ(brakka({"import", "actor.ogf", "-o", "actor.glb"}).status, 0);
    run_result shown = brakka({"show", "actor.glb"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("motions: 2\n  0 \"walk\": 2 frames, whole body\n"
                             "  1 \"idle\": 4 frames, bone part \"body\"\n"),
              std::string::npos)
        << shown.out;
    run_result json = brakka({"show", "actor.glb", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json listed = nlohmann::json::parse(json.out)["motions"];
    EXPECT_EQ(listed, nlohmann::json::parse(R"([{"name": "walk", "frames": 2, "bone_part": ""},
                                                {"name": "idle", "frames": 4, "bone_part": "body"}])"));
    ASSERT_TRUE(dir.write("actor.json", json.out));
    run_result made = brakka({"make", "actor.json", "-o", "made.glb"});
    EXPECT_EQ(made.status, 0) << made.err;
    // A document of the host model only: the motions were a view of the model file.
    EXPECT_EQ(brakka({"show", "made.glb"}).out.find("motions:"), std::string::npos);
}

TEST_F(motion_animations, a_motion_named_goes_on_the_timeline_and_exports_as_skl)
{
    run_result r = brakka({"import", "actor.ogf", "--motions", "more.omf", "--motion", "run", "-o", "run.glb"});
    ASSERT_EQ(r.status, 0) << r.err;
    host::motion_list shown;
    const host::model m = host::load_document(dir.file("run.glb"), nullptr, &shown);
    ASSERT_EQ(shown.size(), 4u);
    auto named_run =
        std::find_if(shown.begin(), shown.end(), [](const host::motion_view& v) { return v.name == "run"; });
    ASSERT_NE(named_run, shown.end());
    const host::motion_view& run = *named_run;
    EXPECT_EQ(m.total_frames, run.frames);
    for (const host::motion_bone_keys& keys : run.bones)
        EXPECT_EQ(m.bones[keys.bone].position_keys.size(), keys.position_keys.size());
    run_result exported = brakka({"export", "run.glb", "-o", "run.skl"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    xr_skl_motion back;
    ASSERT_TRUE(back.load_skl(dir.file("run.skl").c_str()));
    EXPECT_EQ(back.frame_end(), run.frames);

    // A motion the starting document shows goes on the timeline as well, with the same keys.
    ASSERT_TRUE(dir.write("empty.json", std::string("{}")));
    ASSERT_EQ(brakka({"make", "empty.json", "-o", "empty.glb"}).status, 0);
    ASSERT_EQ(brakka({"import", "actor.ogf", "-o", "actor.glb"}).status, 0);
    run_result walked = brakka({"import", "empty.glb", "--into", "actor.glb", "--motion", "walk", "-o", "walk.glb"});
    ASSERT_EQ(walked.status, 0) << walked.err;
    host::motion_list walk_shown;
    const host::model walking = host::load_document(dir.file("walk.glb"), nullptr, &walk_shown);
    ASSERT_EQ(walk_shown.size(), 2u);
    ASSERT_EQ(walk_shown[0].name, "walk");
    EXPECT_EQ(walking.total_frames, walk_shown[0].frames);
    for (const host::motion_bone_keys& keys : walk_shown[0].bones)
        EXPECT_EQ(walking.bones[keys.bone].rotation_keys.size(), keys.rotation_keys.size());

    // The importer plug-in alone shows no motions: asking it to is a usage error.
    EXPECT_EQ(brakka({"import", "actor.ogf", "--through-host", "--motions", "more.omf"}).status, 2);
    run_result missing = brakka({"import", "actor.ogf", "--motion", "jump"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("--motion jump: no motion of that name; the motions are: walk idle"), std::string::npos)
        << missing.err;
}

}  // namespace
