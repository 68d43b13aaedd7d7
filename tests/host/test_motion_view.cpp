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
        EXPECT_TRUE(same_bits(read_document(bytes, "", nullptr, &back), m));
        EXPECT_EQ(back, motions);
        // The model alone reads as before, and a document without motions has none.
        EXPECT_TRUE(same_bits(read_document(bytes), m));
        EXPECT_TRUE(read_document(write_document(m, format), "", nullptr, &back).bones.size() == 2 && back.empty());
        // Only the motion with keys of a changing bone is an animation.
        EXPECT_NE(bytes.find("\"wave\""), std::string::npos);
    }
}

// Another tool's save may keep the extras but change the buffer: the motions are then left
// out with a note, and the model still reads exactly.
TEST(motion_view, motions_whose_bytes_changed_are_left_out_with_a_note)
{
    const model m = two_bones();
    std::string bytes = write_document(m, document_format::glb, {}, two_motions());
    const size_t at = bytes.find(motion_list_bytes(two_motions()));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 8] ^= 0x20;  // the first motion's name
    document_notes notes;
    motion_list back = two_motions();
    EXPECT_TRUE(same_bits(read_document(bytes, "", &notes, &back), m));
    EXPECT_TRUE(back.empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("motions"), std::string::npos) << notes[0];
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
