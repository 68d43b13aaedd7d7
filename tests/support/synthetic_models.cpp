/*
 * Generates large models with no random input, so equal sizes give equal content. Both generators
 * fill plain fixture structures first, then let the payload writers turn them into chunks. Bone
 * names come from one shared function, which lets the motion file's partition match the model's
 * skeleton when both are given the same bone count.
 */
#include "synthetic_models.h"

#include <cstdio>

#include "chunk_builder.h"
#include "ogf_fixtures.h"
#include "xr_geom_buf.h"
#include "xr_ogf_v4.h"

namespace brakka {

namespace {

std::vector<ogf_bone> synthetic_bones(unsigned count)
{
    std::vector<ogf_bone> bones(count);
    for (unsigned i = 0; i != count; ++i) {
        bones[i].name = synthetic_bone_name(i);
        // The bones form a binary tree in which a parent comes before its children: bones 1 and 2
        // hang below 0, bones 3 and 4 below 1. Bone 0 keeps an empty parent name.
        if (i != 0)
            bones[i].parent = synthetic_bone_name((i - 1) / 2);
        bones[i].bind_offset[1] = float(i) * 0.05f;
    }
    return bones;
}

}  // namespace

std::string synthetic_bone_name(unsigned i)
{
    char name[16];
    // Two digits are a minimum, so bone 100 becomes "bone100"; 16 bytes hold even a ten-digit
    // number.
    std::snprintf(name, sizeof name, "bone%02u", i);
    return name;
}

std::vector<uint8_t> synthetic_skinned_ogf(const synthetic_model_size& size)
{
    const std::vector<ogf_bone> bones = synthetic_bones(size.bones);
    const std::vector<ogf_vertex> vertices = grid_vertices(size.grid, size.bones);
    const std::vector<uint16_t> indices = grid_indices(size.grid);
    // Every child holds the same grid; building it once keeps the generator quick.
    chunk_builder child;
    child.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain_2));
    child.chunk(ogf4_chunk_texture, ogf_texture_payload("act\\act_body", "models\\model"));
    child.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_2link_short, vertices));
    child.chunk(ogf4_chunk_indices, ogf4_indices_payload(indices));

    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_animated_skeleton));
    file.chunk(ogf4_chunk_description, ogf4_description_payload({}));
    file.open(ogf4_chunk_children);
    for (unsigned i = 0; i != size.children; ++i)
        file.chunk(i, child);
    file.close();
    file.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(bones));
    file.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(bones));
    file.chunk(ogf4_chunk_motion_ref, chunk_builder().str("actors\\synthetic"));
    return file.bytes();
}

std::vector<uint8_t> synthetic_omf(const synthetic_motion_size& size)
{
    ogf_motion_set set;
    set.version = 4;
    ogf_partition all;
    all.name = "all";
    for (unsigned b = 0; b != size.bones; ++b)
        all.bones.push_back({synthetic_bone_name(b), b});
    set.partitions = {all};

    set.motions.resize(size.motions);
    for (unsigned m = 0; m != size.motions; ++m) {
        ogf_motion& motion = set.motions[m];
        motion.name = "motion_" + std::to_string(m);
        motion.id = uint16_t(m);
        motion.bone_or_part = 0;
        motion.length = size.frames;
        motion.marks = {{"step", {{0.1f, 0.2f}}}};
        motion.tracks.resize(size.bones);
        for (unsigned b = 0; b != size.bones; ++b) {
            ogf_track& t = motion.tracks[b];
            // Bones 0 to 3 get 8-bit steps, 16-bit steps, a constant translation and 16-bit steps,
            // and the pattern then repeats. No track sets 0x02, so each needs one rotation per
            // frame.
            t.flags = b % 2 ? 0x05 : b % 4 == 0 ? 0x01 : 0x00;
            t.rotations.resize(size.frames);
            if (t.flags & 0x01)
                t.steps.resize(size.frames);
            for (unsigned k = 0; k != size.frames; ++k) {
                // The remainder keeps s within 0 to 19999, which fits 16 bits. Frame 99 of bone 45
                // in motion 199 gives 32769 + 4365 + 2587 = 39721, so s is 19721.
                const int16_t s = int16_t((k * 331 + b * 97 + m * 13) % 20000);
                t.rotations[k] = {s, int16_t(s / 2), int16_t(-s / 3), 32767};
                if (t.flags & 0x01) {
                    // Wide steps span -10000 to 9999; narrow ones span -100 to 99, so that they
                    // and their negatives fit a signed byte. An s of 441 gives a narrow step of 41
                    // - 100 = -59.
                    const int16_t step = (t.flags & 0x04) ? int16_t(s - 10000) : int16_t(s % 200 - 100);
                    t.steps[k] = {step, int16_t(-step), int16_t(step / 2)};
                }
            }
            // The same height as the bone's bind offset in synthetic_bones, used by the tracks
            // without steps.
            t.constant[1] = float(b) * 0.05f;
        }
    }

    chunk_builder file;
    file.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(set));
    file.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(set));
    return file.bytes();
}

}  // namespace brakka
