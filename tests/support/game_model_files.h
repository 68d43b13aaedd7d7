// Whole game model files for the importer's tests, put together from the chunk writers of
// ogf_fixtures.h: OGF v4 models of the types the importer meets (plain, hierarchy,
// progressive, skeletons with and without motions), plain OGF v3 models and detail models.
//
//     ogf_model child = ogf_model::plain("act\\act_stalker_1", "models\\model", triangle_vertices(), {0, 1, 2});
//     ogf_model actor = ogf_model::skeleton({child}, bone_chain(45));
//     std::vector<uint8_t> file = actor.bytes();
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ogf_fixtures.h"

namespace brakka {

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
    // Embedded motions (name, frames) in which every bone holds its rest pose.
    std::vector<std::pair<std::string, uint32_t>> motions;

    static ogf_model plain(const std::string& texture, const std::string& shader, std::vector<ogf_vertex> vertices,
                           std::vector<uint16_t> indices);
    static ogf_model hierarchy(std::vector<ogf_model> children);
    // An animated skeleton (type 3) when it has motions or motion references, else a rigid
    // one (type 10); the children's vertices become two-bone ones.
    static ogf_model skeleton(std::vector<ogf_model> children, std::vector<ogf_bone> bones);

    std::vector<uint8_t> bytes() const;
    // The same as OGF v3, for plain models and hierarchies (FVF vertices: position, normal,
    // one texture set).
    std::vector<uint8_t> v3_bytes() const;
};

// A triangle (0, 1, 2) of three vertices with distinct points, texture coordinates and normals.
std::vector<ogf_vertex> triangle_vertices();
// A chain of n bones, each the child of the one before: the given names first, then "bone<i>".
// Bone i has the bind offset (i, 0.5, i / 4), the rotation (i / 100, 0, 0) and the game
// material "materials\<name>".
std::vector<ogf_bone> bone_chain(size_t n, const std::vector<std::string>& names = {});

// A detail model: shader, texture, flags 0, scales 0.5 and 2, the vertices and the indices.
std::vector<uint8_t> dm_bytes(const std::string& shader, const std::string& texture,
                              const std::vector<ogf_vertex>& vertices, const std::vector<uint16_t>& indices);

}  // namespace brakka
