// A game model read for its skeleton alone, of either version: the bones and motions of the
// whole model, none of its child models.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "temp_dir.h"
#include "xr_bone.h"
#include "xr_ogf.h"
#include "xr_skl_motion.h"

namespace brakka {
namespace {

// Writes a skinned sample of each version to a folder, loads each file once whole and once for the
// skeleton, and compares the two results with each other, so no names are written down here. The
// child count is given as a number: 2 in the whole model, none in the skeleton.
TEST(ogf_skeleton, a_skeleton_load_leaves_out_the_child_models)
{
    struct sample {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const sample samples[] = {{"v3.ogf", sample_ogf3_skinned()}, {"v4.ogf", sample_ogf4_skinned()}};
    temp_dir dir;
    for (const sample& s : samples) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(dir.write(s.name, s.bytes));
        const std::string path = dir.file(s.name);
        std::unique_ptr<xr_ogf> whole = load_ogf(path.c_str(), ogf_parts::whole);
        std::unique_ptr<xr_ogf> skeleton = load_ogf(path.c_str(), ogf_parts::skeleton);
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(skeleton, nullptr);
        EXPECT_EQ(whole->children().size(), 2u);
        EXPECT_TRUE(skeleton->children().empty());
        // Asserted, because the loop below uses one index for both lists.
        ASSERT_EQ(skeleton->bones().size(), whole->bones().size());
        for (size_t i = 0; i != whole->bones().size(); ++i)
            EXPECT_EQ(skeleton->bones()[i]->name(), whole->bones()[i]->name());
        // Without this, two empty motion lists would agree and the comparison would prove nothing.
        ASSERT_FALSE(whole->motions().empty());
        ASSERT_EQ(skeleton->motions().size(), whole->motions().size());
        for (size_t i = 0; i != whole->motions().size(); ++i) {
            EXPECT_EQ(skeleton->motions()[i]->name(), whole->motions()[i]->name());
            EXPECT_EQ(skeleton->motions()[i]->bone_motions().size(), whole->motions()[i]->bone_motions().size());
        }
        EXPECT_EQ(skeleton->partitions().size(), whole->partitions().size());
    }
}

}  // namespace
}  // namespace brakka
