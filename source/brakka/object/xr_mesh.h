// An editable mesh: points, triangular faces, smoothing groups, the faces of each surface and
// the vertex maps. A point is a position only; each face corner names, through a vertex-map
// reference list, the entries of the vertex maps (texture coordinates, weights) that it uses,
// so a point shared by faces with different texture coordinates stays one point.
//
// In a .object file a mesh is the payload of one numbered sub-chunk of the meshes chunk.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xr_log.h"
#include "xr_types.h"
#include "xr_vector3.h"
#include "xr_vmap.h"

namespace brakka {

class xr_reader;
class xr_writer;
class xr_object;
class xr_surface;

// Mesh chunk ids.
enum : u32 {
    mesh_chunk_version = 0x1000,
    mesh_chunk_mesh_name = 0x1001,
    mesh_chunk_flags = 0x1002,
    mesh_chunk_bbox = 0x1004,
    mesh_chunk_points = 0x1005,
    mesh_chunk_faces = 0x1006,
    mesh_chunk_vmaps_0 = 0x1007,  // first form: texture-coordinate maps only
    mesh_chunk_vmrefs = 0x1008,
    mesh_chunk_sfaces = 0x1009,
    mesh_chunk_options = 0x1010,
    mesh_chunk_vmaps_1 = 0x1011,  // second form: no discontinuous byte
    mesh_chunk_vmaps_2 = 0x1012,  // current form
    mesh_chunk_sgroups = 0x1013,
};

constexpr u16 mesh_version = 17;

// Axis-aligned box: minimum x, y, z, then maximum x, y, z.
struct xr_aabb {
    xr_vector3 min = {0, 0, 0};
    xr_vector3 max = {0, 0, 0};

    // Empty: every later merge widens it to the point.
    void invalidate();
    void merge(const xr_vector3& p);
    bool operator==(const xr_aabb&) const = default;
};

// One triangle: corner i uses point v[i] and vertex-map reference list ref[i].
struct xr_face {
    u32 v[3];
    u32 ref[3];
};

struct xr_vmref_entry {
    u32 vmap;   // index into the mesh's vertex maps
    u32 index;  // entry of that map
    bool operator==(const xr_vmref_entry&) const = default;
};

// The vertex-map entries of one face corner: up to five (map, entry) pairs.
struct xr_vmref {
    static constexpr u32 capacity = 5;

    u32 count = 0;
    xr_vmref_entry entries[capacity] = {};

    // A sixth pair is a fault of the caller.
    void push_back(u32 vmap, u32 index)
    {
        check(count < capacity);
        entries[count++] = {vmap, index};
    }
    u32 size() const { return count; }
    const xr_vmref_entry& operator[](size_t i) const { return entries[i]; }
    xr_vmref_entry& operator[](size_t i) { return entries[i]; }
    const xr_vmref_entry* begin() const { return entries; }
    const xr_vmref_entry* end() const { return entries + count; }
};

// The faces of one surface. The surface belongs to the object; the file stores its name.
struct xr_surfmap {
    xr_surface* surface = nullptr;
    std::vector<u32> faces;
};

using xr_surfmap_vec = std::vector<std::unique_ptr<xr_surfmap>>;

class xr_mesh {
public:
    xr_mesh();
    virtual ~xr_mesh();

    xr_mesh(const xr_mesh&) = delete;
    xr_mesh& operator=(const xr_mesh&) = delete;

    // Reads a mesh payload. Surface maps find their surface by name among the object's
    // surfaces. Format errors (broken framing, missing chunks, version, counts beyond the data,
    // a face corner out of range, a surface the object lacks, a reference list of more than
    // five pairs) fail
    // the check, that is the load in progress. Entry indices of the reference lists, the
    // vertex maps' point indices and the surface maps' face indices are not validated.
    void load(xr_reader& r, const xr_object& object);
    // Writes the mesh payload; surface maps are written with their surface's current name.
    void save(xr_writer& w) const;

    // The box of the points; all zeros when there are none.
    void calculate_bbox();

    std::string& name() { return m_name; }
    const std::string& name() const { return m_name; }
    u8& flags() { return m_flags; }
    u8 flags() const { return m_flags; }
    u32* options() { return m_options; }
    const u32* options() const { return m_options; }
    xr_aabb& bbox() { return m_bbox; }
    const xr_aabb& bbox() const { return m_bbox; }
    std::vector<xr_vector3>& points() { return m_points; }
    const std::vector<xr_vector3>& points() const { return m_points; }
    std::vector<xr_face>& faces() { return m_faces; }
    const std::vector<xr_face>& faces() const { return m_faces; }
    std::vector<u32>& sgroups() { return m_sgroups; }
    const std::vector<u32>& sgroups() const { return m_sgroups; }
    std::vector<xr_vmref>& vmrefs() { return m_vmrefs; }
    const std::vector<xr_vmref>& vmrefs() const { return m_vmrefs; }
    xr_surfmap_vec& surfmaps() { return m_surfmaps; }
    const xr_surfmap_vec& surfmaps() const { return m_surfmaps; }
    xr_vmap_vec& vmaps() { return m_vmaps; }
    const xr_vmap_vec& vmaps() const { return m_vmaps; }

protected:
    std::string m_name;
    u8 m_flags = 1;
    u32 m_options[2] = {0, 0};
    xr_aabb m_bbox;
    std::vector<xr_vector3> m_points;
    std::vector<xr_face> m_faces;
    std::vector<u32> m_sgroups;
    std::vector<xr_vmref> m_vmrefs;
    xr_surfmap_vec m_surfmaps;
    xr_vmap_vec m_vmaps;
};

using xr_mesh_vec = std::vector<std::unique_ptr<xr_mesh>>;

}  // namespace brakka
