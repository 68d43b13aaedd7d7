// Compiled game models made in code: vertices of every layout, the payloads of the OGF chunks
// (header, texture, vertices, indices, sliding windows, bones, IK data, description, motion
// parameters and keys) and a few complete sample files. Shared by the game tests, the fuzz
// seeds and the benchmarks.
//
// Payload writers return a chunk_builder holding the payload only, so that a test frames it as
// it needs: plain, compressed, nested in a container, or cut short.
//
//     chunk_builder file;
//     file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
//     file.chunk(ogf4_chunk_texture, ogf_texture_payload("tex", "models\\model"));
//     file.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, vertices));
//     file.chunk(ogf4_chunk_indices, ogf4_indices_payload({0, 1, 2}));
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chunk_builder.h"

namespace brakka {

// One vertex with every field any layout stores; each layout writes the fields it has.
struct ogf_vertex {
    float pos[3] = {0, 0, 0};
    float norm[3] = {0, 1, 0};
    float tangent[3] = {1, 0, 0};
    float binormal[3] = {0, 0, 1};
    float uv[2] = {0, 0};
    float uv2[2] = {0, 0};
    // Bones in file order; weights of the first n - 1 bones (two-bone layouts: weights[0] is the
    // weight of bone 1).
    uint32_t bones[4] = {0, 0, 0, 0};
    float weights[3] = {0, 0, 0};
    // DIFFUSE colour of FVF layouts: the first three bytes code a normal.
    uint8_t color[4] = {0, 0, 0, 0};
};

// Bytes per vertex of an OGF v4 format code (0 for an unknown code), of an OGF v3 format (the
// two skinned codes, else an FVF code) and of an FVF code.
size_t ogf4_vertex_size(uint32_t format);
size_t ogf3_vertex_size(uint32_t format);
size_t fvf_vertex_size(uint32_t fvf);

// Appends one vertex in a layout.
void put_ogf4_vertex(chunk_builder& b, uint32_t format, const ogf_vertex& v);
void put_ogf3_vertex(chunk_builder& b, uint32_t format, const ogf_vertex& v);
void put_fvf_vertex(chunk_builder& b, uint32_t fvf, const ogf_vertex& v);
void put_dm_vertex(chunk_builder& b, const ogf_vertex& v);

// A grid of (n + 1) x (n + 1) vertices with two-bone weights cycling over bone_count bones,
// and its 2 n² triangles.
std::vector<ogf_vertex> grid_vertices(unsigned n, unsigned bone_count);
std::vector<uint16_t> grid_indices(unsigned n);

// Chunk 1 of OGF v4: version, type, shader id, a bounding box and a sphere (44 bytes).
chunk_builder ogf4_header_payload(uint8_t model_type, uint16_t shader_id = 0, uint8_t version = 4);
// Chunk 2: texture and shader names.
chunk_builder ogf_texture_payload(const std::string& texture, const std::string& shader);
// Chunk 3 of OGF v4: u32 format, u32 count, the vertices.
chunk_builder ogf4_vertices_payload(uint32_t format, const std::vector<ogf_vertex>& vertices);
// Chunk 4 of OGF v4: u32 count, the indices.
chunk_builder ogf4_indices_payload(const std::vector<uint16_t>& indices);

// Chunks 9 (children) and 23 (LOD models): sub-chunks 0, 1, ... each a whole model.
chunk_builder ogf_models_payload(const std::vector<chunk_builder>& models);

struct ogf_window {
    uint32_t offset = 0;
    uint16_t num_tris = 0;
    uint16_t num_verts = 0;
};
// Sliding windows: four reserved words, u32 count, the windows.
chunk_builder ogf_windows_payload(const std::vector<ogf_window>& windows,
                                  const std::array<uint32_t, 4>& reserved = {1, 2, 3, 4});

// Chunk 18 of OGF v4.
struct ogf_description {
    std::string source = "source.object";
    std::string build = "builder";
    uint32_t build_time = 1000;
    std::string creator = "creator";
    uint32_t create_time = 2000;
    std::string modifier = "modifier";
    uint32_t modify_time = 3000;
};
chunk_builder ogf4_description_payload(const ogf_description& d);

// A bone of chunks 13 and 16.
struct ogf_bone {
    std::string name;
    std::string parent;
    uint32_t ik_version = 1;
    std::string gamemtl = "default_object";
    uint8_t shape_fill = 0x11;   // the 112-byte shape block is this byte repeated ...
    std::vector<uint8_t> shape;  // ... unless these 112 bytes are given
    uint32_t joint_type = 2;
    float joint_values[14] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f, 1.3f, 1.4f};
    uint32_t ik_flags = 1;
    float break_force = 5, break_torque = 6, friction = 0.5f;
    float bind_rotate[3] = {0.1f, 0.2f, 0.3f};
    float bind_offset[3] = {1, 2, 3};
    float mass = 7;
    float center_of_mass[3] = {0.5f, 0.25f, 0.125f};
};
// Chunk 13: u32 count, then name, parent name and a 60-byte box per bone.
chunk_builder ogf4_bone_names_payload(const std::vector<ogf_bone>& bones);
// Chunk 16: one record per bone.
chunk_builder ogf4_ik_data_payload(const std::vector<ogf_bone>& bones);

// The forms of an IK record: the joint block alone (the oldest v3 form), with the IK flags and
// the break force and torque, or with a version word in front and the friction too (the v4
// record, also one of v3's).
enum class ogf_ik_form { joint_block, break_limits, full };
// One record per bone in the given form.
chunk_builder ogf_ik_data_payload(const std::vector<ogf_bone>& bones, ogf_ik_form form);

// One bone's keys. Rotations: one quaternion when flags has 0x02, else one per frame. Steps:
// one per frame when flags has 0x01 (16-bit with 0x04, else 8-bit: values must fit).
struct ogf_track {
    uint8_t flags = 0x02;
    std::vector<std::array<int16_t, 4>> rotations = {{0, 0, 0, 32767}};
    std::vector<std::array<int16_t, 3>> steps;
    float size[3] = {0.001f, 0.001f, 0.001f};
    float origin[3] = {0, 0, 0};
    float constant[3] = {0, 0, 0};  // translation when flags lacks 0x01
};
// Bytes one track takes.
size_t ogf_track_size(const ogf_track& t);
void put_ogf4_track(chunk_builder& b, const ogf_track& t);

struct ogf_mark {
    std::string name;  // written as a text line ended by "\n"
    std::vector<std::pair<float, float>> intervals;
};

struct ogf_motion {
    std::string name;
    uint32_t flags = 0;
    int16_t bone_or_part = -1;
    uint16_t id = 0;  // place in the motion list
    float speed = 1, power = 1, accrue = 2, falloff = 2;
    std::vector<ogf_mark> marks;    // written with parameters version 4 only
    uint32_t length = 0;            // the length word of the keys (bit 31 may be set)
    std::vector<ogf_track> tracks;  // one per bone, in bone-list order
};

struct ogf_partition {
    std::string name;
    std::vector<std::pair<std::string, uint32_t>> bones;  // name, id
};

struct ogf_motion_set {
    uint16_t version = 4;
    std::vector<ogf_partition> partitions;
    std::vector<ogf_motion> motions;
    // Order in which the key sub-chunks 1 ... n list the motions (indices into motions);
    // empty: list order.
    std::vector<size_t> key_order;
};
// Chunk 15: parameters version, partitions, motion definitions.
chunk_builder ogf4_motion_params_payload(const ogf_motion_set& set);
// Chunk 14: sub-chunk 0 with the count, then one sub-chunk per motion.
chunk_builder ogf4_motion_keys_payload(const ogf_motion_set& set);

// Three bones: "root", "spine" (child of root), "head" (child of spine).
std::vector<ogf_bone> sample_bones();
// Two motions over the three sample bones: every track form (constant and animated rotation,
// constant, 8-bit and 16-bit translation), marks, one partition.
ogf_motion_set sample_motion_set();

// Complete files. Static: type 0 with vertices of format 0x112, 12 indices, description and
// texture. Skinned: type 3 with the sample bones and IK data, two children (two-bone and
// four-bone vertices, one compressed) and the sample motions (chunk 15 compressed).
// Progressive: type 2 with 10 vertices, 24 indices and three windows. Motion file: chunks 15
// and 14 of the sample motions.
std::vector<uint8_t> sample_ogf4_static();
std::vector<uint8_t> sample_ogf4_skinned();
std::vector<uint8_t> sample_ogf4_progressive();
std::vector<uint8_t> sample_omf();

}  // namespace brakka
