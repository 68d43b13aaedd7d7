#include <gtest/gtest.h>

#include <string>

#include "gltf_document.h"
#include "motion_view.h"

using namespace brakka::host;

namespace {

model two_bones()
{
    model m;
    m.bones.emplace_back().name = "root";
    bone& child = m.bones.emplace_back();
    child.name = "child";
    child.parent = "root";
    child.position = {0, 1, 0};
    return m;
}

motion_list two_motions()
{
    motion_view wave;
    wave.name = "wave";
    wave.frames = 10;
    wave.bone_part = "body";
    wave.bones = {{1, {{1, {0, 0, 0}}, {10, {0, 0.5f, 0}}}, {{1, {0.25f, 0, 0}}}}};
    motion_view still;
    still.name = "still";
    still.frames = 1;
    still.bones = {{0, {}, {}}};
    return {wave, still};
}

TEST(motion_view, a_document_keeps_its_motions_exactly_and_shows_each_as_an_animation)
{
    const model m = two_bones();
    const motion_list motions = two_motions();
    for (document_format format : {document_format::glb, document_format::gltf}) {
        const std::string bytes = write_document(m, format, {}, motions);
        motion_list back;
        EXPECT_TRUE(same_bits(read_document(bytes, "", &back), m));
        EXPECT_EQ(back, motions);
        // The model alone reads as before, and a document without motions has none.
        EXPECT_TRUE(same_bits(read_document(bytes), m));
        EXPECT_TRUE(read_document(write_document(m, format), "", &back).bones.size() == 2 && back.empty());
        // Only the motion with keys of a changing bone is an animation.
        EXPECT_NE(bytes.find("\"wave\""), std::string::npos);
    }
}

TEST(motion_view, every_cut_of_the_list_and_a_bone_past_the_model_are_refused)
{
    const std::string bytes = motion_list_bytes(two_motions());
    EXPECT_EQ(read_motion_list(bytes, 2), two_motions());
    for (size_t cut = 0; cut != bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string part = bytes.substr(0, cut);
        EXPECT_THROW(read_motion_list(part, 2), document_error);
    }
    EXPECT_THROW(read_motion_list(bytes + '\0', 2), document_error);
    try {
        read_motion_list(bytes, 1);
        ADD_FAILURE() << "a bone past the model was read";
    } catch (const document_error& e) {
        EXPECT_NE(std::string(e.what()).find("motion \"wave\" names bone 1 of 1"), std::string::npos) << e.what();
    }
    // A count larger than the bytes could hold is refused before anything is made of it.
    EXPECT_THROW(read_motion_list(std::string("\xff\xff\xff\x7f", 4), 2), document_error);
}

}  // namespace
