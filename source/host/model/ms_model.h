// The host model behind msModelLib, as the host program and the tests see it.
//
// The C calls of ms_model_lib.h work on exactly these records: a msModel* is a
// brakka::host::model*, a msMesh* a mesh*, a msVertex* and a msVertexEx* a vertex*, a
// msTriangle* and a msTriangleEx* a triangle*, a msMaterial* a material*, a msBone* a bone*.
// The containers of what handles point at never move their elements (deques, and block lists
// for a mesh's vertices and triangles), so a handle stays valid while later elements are added.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <memory>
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
// that edits a full list directly resets it (assigns {}).
//
// An open-addressed table (linear probing, at least twice as many slots as distinct entries): a
// large mesh asks it for every corner past the first 65536, and a tree of nodes made that the
// slowest part of importing one. A slot holds only an index into the list, whose entry holds
// the bits, so that a table costs at most half a megabyte.
//
// Before the table, each vertex's last answer is tried: an importer sets the same normal on
// every corner of a vertex, and that answer, the first equal entry for its bits, stays the
// first while the table stands. Index 0 needs no mark: an equal entry 0 is always the first.
struct normal_lookup {
    std::vector<uint32_t> slots;           // index + 1, 0: empty
    std::vector<uint16_t> last_of_vertex;  // by vertex index; filled with the table
};

// A corner's normal is kept as the entry of its mesh's list that its index names whenever that
// entry has the same bits, which is what the host calls leave almost everywhere; only a corner
// that differs from its entry keeps its own three floats, beside the record. A large model
// holds half a million triangles, and their corner normals were most of what it touched.
struct triangle {
    std::array<uint16_t, 3> vertices{};
    std::array<uint16_t, 3> normals{};  // indices into the mesh's normal list
    int smoothing_group = 0;
    std::array<vec2, 3> texcoords{};  // per corner
    // The mesh whose normal list a corner normal joins; change it after keep_corners.
    mesh* owner = nullptr;

    triangle() = default;
    MS_API triangle(const triangle& o);
    MS_API triangle& operator=(const triangle& o);
    triangle(triangle&&) noexcept = default;
    triangle& operator=(triangle&&) noexcept = default;

    // The normal at corner 0, 1 or 2 (zeros until one is set).
    inline vec3 corner_normal(size_t corner) const;
    // Sets the normal at corner 0, 1 or 2. Set the corner's index, the owner and the owner's
    // list first: the corner is matched against the entry its index names now.
    inline void set_corner_normal(size_t corner, const vec3& normal);
    // The same for a normal that the entry the corner's index names holds already, bit for bit
    // (the entry just added or found for it); the owner must be set.
    inline void set_corner_to_entry(size_t corner);
    // Keeps every corner's normal on its own, before its index or its list entry changes.
    MS_API void keep_corners();

    MS_API bool operator==(const triangle& o) const;

private:
    std::unique_ptr<std::array<vec3, 3>> m_own;  // corners not kept in the list; null: zeros
    uint8_t m_in_list = 0;                       // bit c: corner c is owner->normals[normals[c]]

    MS_API void set_own(size_t corner, const vec3& normal);
};

struct mesh {
    std::string name;
    int material = -1;  // -1: none
    std::string comment;
    block_list<vertex> vertices;
    std::vector<vec3> normals;  // no handles: copied in and out, so it may move
    block_list<triangle> triangles;
    normal_lookup shared_normals;  // not copied, not compared
    // Whether corners may be kept as their list entries. Cleared, with every corner then kept
    // on its own, the first time an entry that corners may name changes; code that edits the
    // list or a triangle's indices directly after setting corner normals calls keep_corners.
    bool corners_in_list = true;
    // Entries from here on are named by no corner kept in the list, so they may change freely.
    size_t named_entries = 0;

    // A copy's triangles belong to the copy: their owner pointers are rebound. Add triangles
    // with add_triangle (or set their owner), so that their corner normals join this list.
    mesh() = default;
    MS_API mesh(const mesh& o);
    MS_API mesh& operator=(const mesh& o);
    MS_API bool operator==(const mesh& o) const;

    // Appends a triangle that belongs to this mesh.
    MS_API triangle& add_triangle();
    // Keeps every corner normal of the mesh on its own, and every later one too.
    MS_API void keep_corners();
};

inline bool same_bits(const vec3& a, const vec3& b)
{
    return std::bit_cast<uint32_t>(a[0]) == std::bit_cast<uint32_t>(b[0]) &&
           std::bit_cast<uint32_t>(a[1]) == std::bit_cast<uint32_t>(b[1]) &&
           std::bit_cast<uint32_t>(a[2]) == std::bit_cast<uint32_t>(b[2]);
}

vec3 triangle::corner_normal(size_t corner) const
{
    // Code that edits the owner or the list without keep_corners leaves the corner without a
    // normal rather than reading past the list.
    if ((m_in_list >> corner) & 1u)
        return owner && normals[corner] < owner->normals.size() ? owner->normals[normals[corner]] : vec3{};
    return m_own ? (*m_own)[corner] : vec3{};
}

void triangle::set_corner_normal(size_t corner, const vec3& normal)
{
    const uint8_t bit = uint8_t(1u << corner);
    if (owner && owner->corners_in_list && normals[corner] < owner->normals.size() &&
        same_bits(owner->normals[normals[corner]], normal)) {
        m_in_list = uint8_t(m_in_list | bit);
        if (normals[corner] >= owner->named_entries)
            owner->named_entries = size_t(normals[corner]) + 1;
        return;
    }
    m_in_list = uint8_t(m_in_list & ~bit);
    set_own(corner, normal);
}

void triangle::set_corner_to_entry(size_t corner)
{
    const uint8_t bit = uint8_t(1u << corner);
    if (owner->corners_in_list) {
        m_in_list = uint8_t(m_in_list | bit);
        if (normals[corner] >= owner->named_entries)
            owner->named_entries = size_t(normals[corner]) + 1;
        return;
    }
    m_in_list = uint8_t(m_in_list & ~bit);
    set_own(corner, owner->normals[normals[corner]]);
}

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
