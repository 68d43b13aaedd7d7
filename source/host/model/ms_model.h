// The host model behind msModelLib, as the host program and the tests see it.
//
// The C calls of ms_model_lib.h work on exactly these records: a msModel* is a
// brakka::host::model*, a msMesh* a mesh*, a msVertex* and a msVertexEx* a vertex*, a
// msTriangle* and a msTriangleEx* a triangle*, a msMaterial* a material*, a msBone* a bone*.
// The containers of what handles point at never move their elements (deques, and block lists
// for a mesh's vertices and triangles), so a handle stays valid while later elements are added.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "block_list.h"
#include "ms_model_lib.h"

namespace brakka::host {

using vec2 = std::array<float, 2>;
using vec3 = std::array<float, 3>;

struct vertex {
    vec3 position{};
    vec2 texcoord{};
    int bone = -1;                         // -1: none
    std::array<int, 3> bones{-1, -1, -1};  // the three extra bones, -1: none
    std::array<int, 3> weights{0, 0, 0};   // integer percentages
    bool operator==(const vertex&) const = default;
};

struct mesh;

// Which entry of a full normal list holds given bits. Filled by the host calls only once a
// mesh's normal list holds every index a u16 can name; never part of the mesh's value. Code
// that edits a full list directly clears it.
//
// An open-addressed table (linear probing, at least twice as many slots as distinct entries): a
// large mesh asks it for every corner past the first 65536, and a tree of nodes made that the
// slowest part of importing one. A slot holds only an index into the list, whose entry holds
// the bits, so that a table costs at most half a megabyte.
struct normal_lookup {
    std::vector<uint32_t> slots;  // index + 1, 0: empty
};

struct triangle {
    std::array<uint16_t, 3> vertices{};
    std::array<uint16_t, 3> normals{};  // indices into the mesh's normal list
    int smoothing_group = 0;
    std::array<vec2, 3> texcoords{};       // per corner
    std::array<vec3, 3> corner_normals{};  // per corner
    bool operator==(const triangle& o) const
    {
        return vertices == o.vertices && normals == o.normals && smoothing_group == o.smoothing_group &&
               texcoords == o.texcoords && corner_normals == o.corner_normals;
    }
    mesh* owner = nullptr;  // the mesh whose normal list a corner normal joins
};

struct mesh {
    std::string name;
    int material = -1;  // -1: none
    std::string comment;
    block_list<vertex> vertices;
    std::vector<vec3> normals;  // no handles: copied in and out, so it may move
    block_list<triangle> triangles;
    normal_lookup shared_normals;  // not copied, not compared

    // A copy's triangles belong to the copy: their owner pointers are rebound. Add triangles
    // with add_triangle (or set their owner), so that their corner normals join this list.
    mesh() = default;
    MS_API mesh(const mesh& o);
    MS_API mesh& operator=(const mesh& o);
    MS_API bool operator==(const mesh& o) const;

    // Appends a triangle that belongs to this mesh.
    MS_API triangle& add_triangle();
};

struct material {
    std::string name;
    std::string diffuse_texture;
    std::string comment;
    bool operator==(const material&) const = default;
};

struct bone {
    std::string name;
    std::string parent;
    vec3 position{};
    vec3 rotation{};
    std::string comment;
    std::deque<msPositionKey> position_keys;  // laid out as the host hands keys out
    std::deque<msRotationKey> rotation_keys;
    MS_API bool operator==(const bone& o) const;
};

struct model {
    std::string comment;
    int total_frames = 0;
    int current_frame = 0;
    std::deque<material> materials;
    std::deque<mesh> meshes;
    std::deque<bone> bones;
    bool operator==(const model&) const = default;
};

// Bitwise float comparison, so that a round trip that changes -0 into 0 or one NaN into
// another is seen.
MS_API bool same_bits(const model& a, const model& b);

inline model* from_handle(msModel* m)
{
    return reinterpret_cast<model*>(m);
}
inline msModel* to_handle(model* m)
{
    return reinterpret_cast<msModel*>(m);
}

}  // namespace brakka::host
