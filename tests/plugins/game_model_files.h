// Game model files written in code for the importer's tests: OGF v4 models of the types the
// importer meets (plain, hierarchy, progressive, skeletons with and without motions).
//
//     ogf_model child = ogf_model::plain("act\\act_stalker_1", "models\\model", triangle());
//     ogf_model actor = ogf_model::skeleton({child}, bones);
//     std::vector<uint8_t> file = actor.bytes();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brakka {

struct ogf_vertex {
    float x = 0, y = 0, z = 0;
    float u = 0, v = 0;
    float nx = 0, ny = 0, nz = 1;
    // Two-bone vertices: bone0 gets 1 - weight, bone1 weight.
    uint16_t bone0 = 0, bone1 = 0;
    float weight = 0;
};

struct ogf_bone {
    std::string name, parent;
    float offset[3] = {0, 0, 0};
    float rotation[3] = {0, 0, 0};  // x pitch, y heading, z bank
    std::string gamemtl = "default_object";
};

// One motion whose every bone holds still: a constant rotation and a constant translation.
struct ogf_motion {
    std::string name;
    uint32_t frames = 1;
};

struct ogf_model {
    uint8_t type = 0;
    std::string texture, shader;
    bool skinned = false;  // two-bone vertices instead of static ones
    std::vector<ogf_vertex> vertices;
    std::vector<uint16_t> indices;
    // Progressive models: the most detailed level's first index and triangle count.
    uint32_t lod0_offset = 0, lod0_triangles = 0;
    std::vector<ogf_model> children;
    std::vector<ogf_bone> bones;
    std::string user_data;
    std::string motion_refs;
    std::vector<ogf_motion> motions;

    static ogf_model plain(const std::string& texture, const std::string& shader, std::vector<ogf_vertex> vertices,
                           std::vector<uint16_t> indices);
    static ogf_model hierarchy(std::vector<ogf_model> children);
    // An animated skeleton (type 3) with motions or motion references, else a rigid one (10).
    static ogf_model skeleton(std::vector<ogf_model> children, std::vector<ogf_bone> bones);

    std::vector<uint8_t> bytes() const;
    // The same as OGF v3, for plain models and hierarchies (vertices in the FVF form
    // position, normal, one texture set).
    std::vector<uint8_t> v3_bytes() const;
};

// A triangle (0, 1, 2) of three vertices with distinct points, texture coordinates and normals.
std::vector<ogf_vertex> triangle_vertices();
// A chain of n bones "bone0" <- "bone1" <- ..., with the given names first.
std::vector<ogf_bone> bone_chain(size_t n, const std::vector<std::string>& names = {});

// A detail model: shader, texture, then vertices (position, uv) and indices.
std::vector<uint8_t> dm_bytes(const std::string& shader, const std::string& texture,
                              const std::vector<ogf_vertex>& vertices, const std::vector<uint16_t>& indices);

}  // namespace brakka
