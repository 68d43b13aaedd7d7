// The LTX motion definitions beside an animated OGF v3 model that has no motion-parameter chunk.
#include <gtest/gtest.h>

#include <cstring>

#include "chunk_builder.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "xr_ogf_v3.h"
#include "xr_reader.h"

namespace brakka {
namespace {

// An animated model over the sample bones (root, spine, head) whose chunk 26 holds keys for the
// named motions, one frame each.
std::vector<uint8_t> model_with_keys(const std::vector<std::string>& motions)
{
    // Each motion gets one track for each of the three sample bones and a length of one frame. No
    // motion-parameter chunk is written below, so partitions and motion definitions can come only
    // from the LTX, and the names stored here have to agree with the ones it defines.
    ogf3_motion_set set;
    for (const std::string& name : motions) {
        ogf3_motion m;
        m.name = name;
        m.length = 1;
        ogf3_track t;
        m.tracks = {t, t, t};
        set.motions.push_back(m);
    }
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf3_header_payload(mt3_animated_skeleton));
    b.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
    // A reference list with a count of zero: the skeleton has no children and still loads.
    b.chunk(ogf3_chunk_child_refs, chunk_builder().u32(0));
    b.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(sample_bones()));
    // The same id goes to the chunk and to the payload builder, so that the layout of the keys
    // fits the chunk they stand in.
    b.chunk(ogf3_chunk_motions_1, ogf3_motion_keys_payload(set, ogf3_chunk_motions_1));
    return b.bytes();
}

// A bare key such as idle names the motion and its section at once. With a value, as in run =
// run_fast, the key is the motion and the value its section. Sections listed under [cycle] carry a
// part, those under [fx] a bone.
const char* const standard_motions = "[cycle]\n"
                                     "idle\n"
                                     "run = run_fast\n"
                                     "[fx]\n"
                                     "hit = hit_section\n"
                                     "[idle]\n"
                                     "motion = idle\n"
                                     "part = torso\n"
                                     "speed = 1.5\n"
                                     "power = 0.25\n"
                                     "accrue = 3\n"
                                     "falloff = 4\n"
                                     "stop@end = yes\n"
                                     "[run_fast]\n"
                                     "motion = RUN\n"
                                     "part = x--none--y\n"
                                     "speed = fast\n"
                                     "power = -2e1\n"
                                     "accrue = +0.5\n"
                                     "falloff =  7.5abc\n"
                                     "stop@end = 2\n"
                                     "[hit_section]\n"
                                     "motion = hit\n"
                                     "bone = spine\n"
                                     "speed = 1\n"
                                     "power = 1\n"
                                     "accrue = 1\n"
                                     "falloff = 1\n"
                                     "stop@end = off\n";

// Torso is listed before legs: the sorted order numbers legs first.
const char* const standard_partitions = "[partition]\n"
                                        "torso\n"
                                        "legs\n"
                                        "[torso]\n"
                                        "spine\n"
                                        "head\n"
                                        "[legs]\n"
                                        "root\n";

// The model is null when the load failed; the log then tells which check refused it.
struct loaded {
    std::unique_ptr<xr_ogf> model;
    std::string log;
};

// Writes Actor.ogf and the LTX text beside it (unless ltx_name is empty) and loads the model.
loaded load_with(const std::string& ltx, const std::vector<std::string>& key_motions = {"hit", "idle", "run"},
                 const std::string& ltx_name = "actor.ltx")
{
    temp_dir dir;
    // The model's file name has a capital and the default LTX name has none: the loader asks for
    // the LTX in lower case, which is also how the name appears in its error message.
    EXPECT_TRUE(dir.write("Models/Actor.ogf", model_with_keys(key_motions)));
    if (!ltx_name.empty()) {
        EXPECT_TRUE(dir.write("Models/" + ltx_name, ltx));
    }
    loaded result;
    // The capture has to start before the load and be read after it, or the loader's messages
    // would not reach the log.
    stderr_capture capture;
    result.model = load_ogf(dir.file("Models/Actor.ogf").c_str());
    result.log = capture.text();
    return result;
}

// Finds a motion by its exact name. ADD_FAILURE marks the test as failed but does not leave the
// function, so a reference must still be returned; the first motion serves, and the caller's
// checks then run against it.
const xr_skl_motion& motion(const xr_ogf& m, const std::string& name)
{
    for (const auto& motion : m.motions()) {
        if (motion->name() == name)
            return *motion;
    }
    ADD_FAILURE() << "no motion " << name;
    return *m.motions().at(0);
}

TEST(ogf_v3_motion_defs, partitions_and_motions_from_the_ltx_beside_the_model)
{
    loaded l = load_with(std::string(standard_partitions) + standard_motions);
    ASSERT_TRUE(l.model) << l.log;
    const xr_ogf& m = *l.model;
    ASSERT_EQ(m.partitions().size(), 2u);
    EXPECT_EQ(m.partitions()[0]->name(), "legs");
    EXPECT_EQ(m.partitions()[0]->id(), 0);
    EXPECT_EQ(m.partitions()[1]->name(), "torso");
    EXPECT_EQ(m.partitions()[1]->id(), 1);
    // Bones in the sorted order of their items.
    EXPECT_EQ(m.partitions()[1]->bones(), (std::vector<std::string>{"head", "spine"}));

    // Cycle motions first, in sorted order, then the fx motions.
    ASSERT_EQ(m.motions().size(), 3u);
    // Sorting all three names together would put hit first. The cycle list (idle, run) is finished
    // before the fx list is added.
    EXPECT_EQ(m.motions()[0]->name(), "idle");
    EXPECT_EQ(m.motions()[1]->name(), "run");
    EXPECT_EQ(m.motions()[2]->name(), "hit");

    const xr_skl_motion& idle = motion(m, "idle");
    // The part torso becomes the id of that partition, 1, and stop@end = yes gives flag 2.
    EXPECT_EQ(idle.bone_or_part(), 1);
    EXPECT_EQ(idle.flags(), 2u);
    EXPECT_EQ(idle.speed(), 1.5f);
    EXPECT_EQ(idle.power(), 0.25f);
    EXPECT_EQ(idle.accrue(), 3.0f);
    EXPECT_EQ(idle.falloff(), 4.0f);
    // The LTX has no item for the frame rate; the loader supplies 30 by itself.
    EXPECT_EQ(idle.fps(), 30.0f);
    EXPECT_EQ(idle.bone_motions().size(), 3u) << "keys were read for the defined motion";

    // A section named by the value; its motion item may differ in case; --none-- anywhere in
    // the part; numbers as C's atof reads them; a stop@end of 2 is not true.
    const xr_skl_motion& run = motion(m, "run");
    // Worked values: a part containing --none-- gives -1 instead of a partition id; "fast" starts
    // with no number and gives 0; "-2e1" gives -20; "7.5abc" is read up to the letter a, after its
    // leading blank is skipped, and gives 7.5.
    EXPECT_EQ(run.bone_or_part(), -1);
    EXPECT_EQ(run.flags(), 0u);
    EXPECT_EQ(run.speed(), 0.0f);
    EXPECT_EQ(run.power(), -20.0f);
    EXPECT_EQ(run.accrue(), 0.5f);
    EXPECT_EQ(run.falloff(), 7.5f);

    const xr_skl_motion& hit = motion(m, "hit");
    // Flag 1 comes from the listing under [fx], and stop@end = off adds nothing to it. For such a
    // motion bone_or_part() is a bone id: root is 0, spine 1, head 2.
    EXPECT_EQ(hit.flags(), 1u);
    EXPECT_EQ(hit.bone_or_part(), 1) << "the spine's bone id";
}

TEST(ogf_v3_motion_defs, an_empty_fx_section_adds_no_motion)
{
    // The [fx] section may be empty but has to exist; leaving it out fails the load. The model
    // holds keys for idle alone, since a motion with keys but no definition would fail it too.
    loaded l = load_with(std::string(standard_partitions) +
                             "[cycle]\nidle\n[fx]\n[idle]\nmotion=idle\npart=--none--\nspeed=1\npower=1\naccrue=1\n"
                             "falloff=1\nstop@end=true\n",
                         {"idle"});
    ASSERT_TRUE(l.model) << l.log;
    ASSERT_EQ(l.model->motions().size(), 1u);
    EXPECT_EQ(l.model->motions()[0]->flags(), 2u);
    EXPECT_EQ(l.model->motions()[0]->bone_or_part(), -1);
}

// The message is searched for as a part of the log, so a case gives only the words that tell its
// failure from the others.
struct ltx_case {
    const char* what;
    std::string text;
    const char* message;
};

TEST(ogf_v3_motion_defs, broken_definitions_fail_the_load)
{
    const std::string idle_def = "[idle]\nmotion=idle\npart=torso\nspeed=1\npower=1\naccrue=1\nfalloff=1\nstop@end=0\n";
    const std::string hit_def = "[hit]\nmotion=hit\nbone=spine\nspeed=1\npower=1\naccrue=1\nfalloff=1\nstop@end=0\n";
    // The message for the empty [partition] section ends in a newline, so that the similar one
    // that goes on to name a partition cannot satisfy it. Bone names are compared with their case
    // (Root is not root), unlike the motion item, where RUN matched run.
    const ltx_case cases[] = {
        {"no fx section", std::string(standard_partitions) + "[cycle]\nidle\n" + idle_def,
         "empty motion defs section fx"},
        {"no cycle section", std::string(standard_partitions) + "[fx]\nhit\n" + hit_def,
         "empty motion defs section cycle"},
        {"no partition section", "[cycle]\nidle\n[fx]\n" + idle_def, "can't find section partition"},
        {"an empty partition section", "[partition]\n[cycle]\nidle\n[fx]\n" + idle_def, "empty partition section\n"},
        {"a partition without bones", "[partition]\nlegs\n[legs]\n[cycle]\n[fx]\n", "empty partition section legs"},
        {"a partition without its section", "[partition]\nlegs\n[cycle]\n[fx]\n", "can't find section legs"},
        {"a bone in another case", "[partition]\nlegs\n[legs]\nRoot\n[cycle]\n[fx]\n",
         "unknown bone Root in partition legs"},
        {"an unknown partition",
         std::string(standard_partitions) + "[cycle]\nidle\n[fx]\n" +
             "[idle]\nmotion=idle\npart=arms\nspeed=1\npower=1\naccrue=1\nfalloff=1\nstop@end=0\n",
         "unknown partition arms in motion idle"},
        {"an unknown fx bone",
         std::string(standard_partitions) + "[cycle]\n[fx]\nhit\n" +
             "[hit]\nmotion=hit\nbone=Spine\nspeed=1\npower=1\naccrue=1\nfalloff=1\nstop@end=0\n",
         "unknown bone Spine in motion hit"},
        {"a motion item naming another motion",
         std::string(standard_partitions) + "[cycle]\nidle\n[fx]\n" +
             "[idle]\nmotion=walk\npart=torso\nspeed=1\npower=1\naccrue=1\n"
             "falloff=1\nstop@end=0\n",
         "section idle defines motion walk where idle is read"},
        {"a missing item",
         std::string(standard_partitions) + "[cycle]\nidle\n[fx]\n" +
             "[idle]\nmotion=idle\npart=torso\nspeed=1\npower=1\naccrue=1\nstop@end=0\n",
         "can't find item falloff in section idle"},
        {"keys of a motion without definition",
         std::string(standard_partitions) + "[cycle]\nidle\n[fx]\nhit\n" + idle_def + hit_def,
         "3 motions with keys where 2 are defined"},
    };
    for (const ltx_case& c : cases) {
        // The model holds keys for three motions in every case. Only the last case gets as far as
        // comparing that number with the definitions; the others must be refused earlier, with
        // their own message.
        loaded l = load_with(c.text, {"idle", "hit", "run"});
        EXPECT_FALSE(l.model) << c.what;
        // A null model alone would not show that the intended check refused the text, so the
        // message is required as well.
        EXPECT_NE(l.log.find(c.message), std::string::npos) << c.what << "\n" << l.log;
    }
}

TEST(ogf_v3_motion_defs, the_ltx_file_is_named_after_the_model)
{
    // A missing file; another name beside the model does not count.
    loaded l = load_with(std::string(standard_partitions) + standard_motions, {"hit", "idle", "run"}, "");
    EXPECT_FALSE(l.model);
    // Two searches, because the directory of the model stands between these words and the file
    // name.
    EXPECT_NE(l.log.find("cannot open "), std::string::npos) << l.log;
    EXPECT_NE(l.log.find("actor.ltx"), std::string::npos) << l.log;
    // The definitions are the valid ones; only the file name differs, so the name alone decides
    // that this load fails.
    l = load_with(std::string(standard_partitions) + standard_motions, {"hit", "idle", "run"}, "other.ltx");
    EXPECT_FALSE(l.model);

    // A model without a path looks for ".ltx" alone.
    std::vector<uint8_t> bytes = model_with_keys({"idle"});
    xr_reader r(bytes.data(), bytes.size());
    stderr_capture capture;
    EXPECT_FALSE(load_ogf(r, ""));
    EXPECT_NE(capture.text().find("cannot open .ltx"), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace brakka
