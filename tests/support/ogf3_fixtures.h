// OGF v3 models and detail models (DM) made in code: the payloads of the v3 chunks (header,
// bounding volumes, vertices, progressive map, IK data in its three forms, motion parameters in
// both forms, motion keys in both track forms), complete sample files and DM files. Shared by
// the game tests and the fuzz seeds; the vertex layouts, bone records and the v4 IK record come
// from ogf_fixtures.h.
//
//     chunk_builder file;
//     file.chunk(ogf_chunk_header, ogf3_header_payload(mt3_plain));
//     file.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
//     file.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(0x112, vertices));
//     file.chunk(ogf3_chunk_indices, ogf4_indices_payload({0, 1, 2}));  // same layout in v3
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chunk_builder.h"
#include "ogf_fixtures.h"

namespace brakka {

// Chunk 1 of OGF v3: version, type, shader id (4 bytes).
chunk_builder ogf3_header_payload(uint8_t model_type, uint16_t shader_id = 0, uint8_t version = 3);
// Chunk 6: the box (-1, -2, -3) to (1, 2, 3).
chunk_builder ogf3_bbox_payload();
// Chunk 11: centre (0, 0.5, 0), radius 4.
chunk_builder ogf3_bsphere_payload();
// Chunk 7: u32 format, u32 count, the vertices in the v3 layout of the format.
chunk_builder ogf3_vertices_payload(uint32_t format, const std::vector<ogf_vertex>& vertices);
// Chunk 9: sub-chunk 1 (base vertices, reserved word), 2 (the split records), 3 (u32 count and
// the fixups).
chunk_builder ogf3_pmap_payload(uint32_t base_vertices, const std::vector<uint32_t>& splits,
                                const std::vector<uint16_t>& fixups, uint32_t reserved = 0x5eed);
// IK data of chunk 28 (the v4 record), 25 (no version, no friction) or 23 (no version, only the
// 60-byte joint block).
chunk_builder ogf3_ik_data_payload(const std::vector<ogf_bone>& bones, uint32_t chunk_id);

// One bone's keys. Chunk 14: a rotation and a translation per frame. Chunk 26: a rotation per
// frame, then 8-bit steps (translated) or one translation.
struct ogf3_track {
    std::vector<std::array<int16_t, 4>> rotations = {{0, 0, 0, 32767}};
    std::vector<std::array<float, 3>> translations = {{0, 0, 0}};  // chunk 14
    bool translated = false;                                       // chunk 26
    std::vector<std::array<int8_t, 3>> steps;                      // chunk 26, translated
    float size[3] = {0.01f, 0.01f, 0.01f};
    float origin[3] = {0, 0, 0};
    float constant[3] = {0, 0, 0};  // chunk 26, not translated
};

struct ogf3_motion {
    std::string name;
    uint32_t flags = 0;  // chunk 18 writes bit 0 as kind 0 and bit 1 as stop-at-end
    int16_t bone_or_part = 0;
    uint16_t id = 0;
    float speed = 1, power = 1, accrue = 2, falloff = 2;
    uint32_t length = 0;
    std::vector<ogf3_track> tracks;  // one per bone
};

struct ogf3_partition {
    std::string name;
    std::vector<std::pair<std::string, uint32_t>> bones;  // name, bone index
};

struct ogf3_motion_set {
    uint16_t partition_form = 3;  // chunk 20 only; chunk 18 always writes form 1
    std::vector<ogf3_partition> partitions;
    std::vector<ogf3_motion> motions;
    std::vector<size_t> key_order;  // order of the key sub-chunks; empty: list order
};

// Chunk 18 (first form) and chunk 20 (second form) of the motion parameters.
chunk_builder ogf3_motion_params_0_payload(const ogf3_motion_set& set);
chunk_builder ogf3_motion_params_1_payload(const ogf3_motion_set& set);
// Chunk 14 or 26: sub-chunk 0 with the count, then one sub-chunk per motion.
chunk_builder ogf3_motion_keys_payload(const ogf3_motion_set& set, uint32_t chunk_id);
// Bytes of one track in the form of chunk 14 or 26 for the given frame count.
size_t ogf3_track_size(const ogf3_track& t, uint32_t frames, uint32_t chunk_id);

// Two motions over sample_bones(), in both track forms' shapes: "idle" (3 frames) and "hit"
// (2 frames, a bone motion); one partition of the three bones.
ogf3_motion_set sample_ogf3_motion_set();

// Complete files.
// Static: type 0, FVF 0x152 vertices (normal and colour-coded normal), 12 indices, texture.
// Progressive: type 2, 10 vertices, base 8, splits owning 2 and 1 fixups (4, 7, 1), indices
//   0 ... 8.
// Skinned: type 4, bones and IK data of the given chunk, two embedded children (two-bone and
//   one-bone vertices, one compressed), the sample motions with parameters and keys in the given
//   chunks (parameters chunk 0: none, for the LTX definitions).
// Rigid: type 15, the sample bones (IK data chunk 25), one embedded one-bone child.
std::vector<uint8_t> sample_ogf3_static();
std::vector<uint8_t> sample_ogf3_progressive();
std::vector<uint8_t> sample_ogf3_skinned(uint32_t ik_chunk = 28, uint32_t params_chunk = 20, uint32_t keys_chunk = 26);
std::vector<uint8_t> sample_ogf3_rigid();
// An embedded child model of type 0 (for chunks 16 and 17 and linked children).
chunk_builder ogf3_child_model(uint32_t vertex_format, const std::vector<ogf_vertex>& vertices,
                               const std::vector<uint16_t>& indices, const std::string& texture);

// A DM file: shader, texture, flags, scales, counts, vertices, indices.
std::vector<uint8_t> dm_file(const std::string& shader, const std::string& texture, uint32_t flags, float min_scale,
                             float max_scale, const std::vector<ogf_vertex>& vertices,
                             const std::vector<uint16_t>& indices);
// The same with counts that need not match the data written.
std::vector<uint8_t> dm_file_counts(uint32_t vertex_count, uint32_t index_count,
                                    const std::vector<ogf_vertex>& vertices, const std::vector<uint16_t>& indices);
// Four vertices, two triangles, names and scales of a grass model.
std::vector<uint8_t> sample_dm();

}  // namespace brakka
