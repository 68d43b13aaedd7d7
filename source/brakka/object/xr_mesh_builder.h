// The mesh builder: indexed triangles (per-vertex positions, normals, texture coordinates and
// bone influences, one surface key per triangle) become one editable mesh of an object.
//
// On the way it drops triangles with two equal corner positions, welds vertices by exact
// equality (by sorting, never by comparing all pairs), removes repeated triangles and replaces
// back-to-back pairs, the way compiled models store double-sided geometry, by one face on a
// two-sided surface.
//
// Use: prepare and push (or fill the arrays as a subclass), remove_duplicate_vertices,
// remove_duplicate_faces, merge_two_sided_faces, then commit, which hands the builder itself to
// the object as one of its meshes (the builder is owned throughout, so nothing leaks on a throw).
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "xr_influence.h"
#include "xr_mesh.h"
#include "xr_types.h"
#include "xr_vector2.h"
#include "xr_vector3.h"

namespace brakka {

class xr_object;
struct xr_face_groups;

// The influences of one vertex: the library's one type, under the name the builder's users know.
using xr_mesh_influence = vertex_influence;

// Which per-vertex arrays the builder collects.
enum : u32 {
    mesh_vb_points = 0x01,
    mesh_vb_normals = 0x02,
    mesh_vb_texcoords = 0x04,
    mesh_vb_influences = 0x10,
};

// Collected input vertices: every array in the signature holds one element per vertex.
struct xr_mesh_vbuf {
    u32 signature = 0;
    std::vector<xr_vector3> points;
    std::vector<xr_vector3> normals;
    std::vector<xr_vector2> texcoords;
    std::vector<xr_mesh_influence> influences;

    size_t size() const { return points.size(); }
    bool empty() const { return points.empty() && normals.empty() && texcoords.empty() && influences.empty(); }
    void clear();
};

class xr_mesh_builder : public xr_mesh {
public:
    static constexpr u32 bad_index = ~u32(0);
    // Flags of the surface key (its top u16).
    static constexpr u16 key_flag_default = 2;
    static constexpr u16 key_flag_second_texcoords = 4;
    static constexpr u16 key_flag_two_sided = 8;

    // A working triangle. Its links are kept beside the faces (b_corner), so that the passes
    // over the faces read smaller records.
    struct b_face {
        u32 v[3];
        u32 n[3];
        u32 tc[3];
        // Beside the indices, so that the key needs no padding before it: 48 bytes a face.
        // Smoothing seed: faces join a smoothing group only with equal seeds (-1 for all, as
        // every caller sets it).
        s16 sgroup;
        u16 tag;
        u64 surface;

        b_face();
        // Texture or material index, shader index, third value, flags.
        static u64 make_key(u16 texture, u16 shader, u16 third, u16 flags);
        bool marked() const { return (surface & 0xffffffffu) == 0xffffffffu; }
        void mark() { surface |= 0xffffffffu; }
    };

    // Per face and corner k: the edge record of its edge (v[k + 1], v[k]) (build_edges), and its
    // link: the next face of that point's chain, or the face across the edge, depending on the
    // step.
    struct b_corner {
        u32 edge;
        s32 link;

        // Left unset: the steps that size the array write every corner they read.
        b_corner() {}
        b_corner(u32 e, s32 l) : edge(e), link(l) {}
    };

    struct b_edge {
        u32 other;  // the higher end of the edge; it is stored under the lower one
        u32 face;   // the last face registered on the edge
        s32 next;   // next edge under the same point, -1 ends
        u16 count;  // faces using the edge
        u8 smooth;
    };

    xr_mesh_builder();
    ~xr_mesh_builder() override;

    // Positions the welding takes for one point: equal in every coordinate, 0 and -0 alike,
    // and NaNs of the same bits alike (which == would call different, and a face would then
    // weld onto two corners of one point).
    static bool same_position(const xr_vector3& a, const xr_vector3& b)
    {
        // Equal floats, or the very same bits: 0 == -0, a NaN equals only itself.
        auto same = [](f32 x, f32 y) { return x == y || std::memcmp(&x, &y, sizeof x) == 0; };
        return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
    }

    // Starts the collection: the vertex buffer must be empty. Reserves for the counts.
    void prepare(u32 signature, u32 vertex_count, u32 index_count);
    // Adds the triangles of one input of vertex_count vertices: positions (required),
    // normals, texture coordinates and influences as the signature asks (null when the input
    // lacks them; missing normals are made from the triangles, the other arrays must be there).
    // Indices three per triangle, each below the vertex count (a fault of the caller
    // otherwise). Triangles with two equal corner positions are skipped; an input that gives
    // no face adds no vertices.
    void push(const xr_vector3* points, const xr_vector3* normals, const xr_vector2* texcoords,
              const xr_mesh_influence* influences, u32 vertex_count, const u16* indices, size_t index_count,
              const b_face& face_template);

    // Welds the collected vertices into points (with their influences), normals and texture
    // coordinates by exact equality and rewrites the faces; the collection is emptied.
    void remove_duplicate_vertices();
    // Of several identical faces (same points in the same cyclic order, key, tag, normals and
    // texture coordinates) only the last survives.
    void remove_duplicate_faces();
    // Replaces back-to-back pairs by one two-sided face; normals are opposite within the
    // tolerance in each component.
    void merge_two_sided_faces(f32 tolerance);
    // Writes the mesh: surfaces asked from the object in key order, smoothing groups, vertex
    // maps, bounding box. The builder is then appended to the object's meshes, which own it from
    // then on; the mesh it has become is returned. If anything throws on the way, the builder is
    // destroyed and the object's meshes are as they were.
    static xr_mesh& commit(std::unique_ptr<xr_mesh_builder> builder, xr_object& object);

    // Faces changed through this are seen by the next step: no links are kept over it.
    std::vector<b_face>& b_faces();
    const std::vector<b_face>& b_faces() const { return m_faces_b; }
    const std::vector<xr_vector3>& b_normals() const { return m_normals; }
    const std::vector<xr_vector2>& b_texcoords() const { return m_texcoords; }
    const std::vector<xr_mesh_influence>& b_influences() const { return m_influences; }
    const xr_mesh_vbuf& vbuf() const { return m_vb; }
    u32 signature() const { return m_vb.signature; }

protected:
    // The welding rule on arrays the caller holds: the order lists name the elements to weld
    // and are reordered. Points go to the mesh's points (and influences, when given, to the
    // influence list), normals and texture coordinates to their lists; the faces' indices are
    // rewritten through the tables.
    void weld_points(const std::vector<xr_vector3>& points, const std::vector<xr_mesh_influence>* influences,
                     std::vector<u32>& order);
    void weld_normals(const std::vector<xr_vector3>& normals, std::vector<u32>& order);
    void weld_texcoords(const std::vector<xr_vector2>& texcoords, std::vector<u32>& order);
    // The same in two steps: each table maps an element to its merged index (the lists are
    // filled as above), and rewrite_faces applies the tables given in one pass over the faces.
    // The three tables fill separate lists and may be made at the same time; the faces and
    // edge records are stale until rewrite_faces.
    std::vector<u32> point_table(const std::vector<xr_vector3>& points,
                                 const std::vector<xr_mesh_influence>* influences, std::vector<u32>& order);
    std::vector<u32> normal_table(const std::vector<xr_vector3>& normals, std::vector<u32>& order);
    std::vector<u32> texcoord_table(const std::vector<xr_vector2>& texcoords, std::vector<u32>& order);
    // The same with the order list optional: without one, in element order.
    std::vector<u32> normal_table(const std::vector<xr_vector3>& normals, std::vector<u32>* order);
    std::vector<u32> texcoord_table(const std::vector<xr_vector2>& texcoords, std::vector<u32>* order);
    void rewrite_faces(const std::vector<u32>* points, const std::vector<u32>* normals,
                       const std::vector<u32>* texcoords);
    // Whether any coordinate is -0: only then does the order a welding takes equal elements in
    // change what it keeps.
    static bool has_negative_zero(const std::vector<xr_vector3>& values);
    static bool has_negative_zero(const std::vector<xr_vector2>& values);

    // The edge arrays sized for the faces (on the thread whose heap should hold them), and
    // filled.
    void size_edges();
    void build_edges(bool smoothness);
    void make_smoothing_groups();
    // The sorted distinct surface keys of the faces (m_surface_keys).
    void collect_surface_keys();
    // The texture-coordinate and weight maps and the faces' references. first_tc is each
    // point's first corner's coordinates, from the highest face down (bad_index for an unused
    // point); extra the number of its corners with other coordinates (used up here), and
    // extra_total their sum.
    void make_vertex_maps(const xr_object& object, const std::vector<u32>& first_tc, std::vector<u32>& extra,
                          size_t extra_total);
    // The mesh's faces, surface face lists and vertex maps (after the surfaces are found).
    void write_faces(const xr_object& object);
    // commit's work on the mesh, before the object takes it.
    void write_mesh(xr_object& object);

    // Edge record of (a, b), either way round; null when none.
    b_edge* find_edge(u32 a, u32 b);
    bool is_twin(const b_face& p, const b_face& q, f32 tolerance) const;
    bool has_normals() const { return (m_vb.signature & mesh_vb_normals) != 0; }

    xr_mesh_vbuf m_vb;
    std::vector<u32> m_vertices;  // collected vertex numbers, reordered by the welding sorts
    std::vector<xr_vector3> m_normals;
    std::vector<xr_vector2> m_texcoords;
    std::vector<xr_mesh_influence> m_influences;  // parallel to the points
    std::vector<b_face> m_faces_b;
    std::vector<b_edge> m_edges;
    std::vector<b_corner> m_corners;  // three per face
    std::vector<s32> m_point_edges;
    std::vector<u64> m_surface_keys;
    // The edge records, the faces' edge links and the smooth flags match the faces as they are.
    bool m_edges_current = false;
    // The face groups of remove_duplicate_faces when it removed no face, for the back-to-back
    // search right after it; anything that changes the faces drops them.
    std::unique_ptr<xr_face_groups> m_groups;
};

}  // namespace brakka
