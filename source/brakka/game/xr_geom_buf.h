// Geometry buffers of the game models: vertices (xr_vbuf), triangle indices (xr_ibuf) and the
// sliding windows of progressive models (xr_swibuf).
//
// Contract.
// - A buffer holds size elements in arrays it owns (owner true: allocated with new[], freed with
//   delete[]) or borrows from another buffer of the same model (owner false: never freed).
//   A new or cleared buffer is empty: size 0, owner true, every array null.
// - xr_vbuf: each of its six arrays is null or holds exactly size elements; the signature has
//   bit n set exactly when array n is present (recomputed after every read).
// - The readers take a reader positioned at the first element and advance it by exactly the
//   bytes they consume; every reader first clears the buffer. The counts come from files and
//   are distrusted: count × stride must fit in what the reader has left, or the check fails
//   before anything is allocated. A failed check (bad format code, bad count, short data) fails
//   the load in progress (xr_log.h) and leaves the buffer empty or partly filled; clear() or the
//   destructor releases it either way.
// - xr_ibuf::view borrows from its source without copying; the view must not outlive the
//   source's array (clearing or destroying the source invalidates it).
#pragma once

#include "xr_types.h"
#include "xr_vector2.h"
#include "xr_vector3.h"

namespace brakka {

class xr_reader;

// Direct3D flexible-vertex-format bits used by the compiled models.
enum : u32 {
    D3DFVF_XYZ = 0x002,
    D3DFVF_NORMAL = 0x010,
    D3DFVF_DIFFUSE = 0x040,
    D3DFVF_TEX1 = 0x100,
    D3DFVF_TEX2 = 0x200,
    D3DFVF_POSITION_MASK = 0x00e,
    D3DFVF_TEXCOUNT_MASK = 0xf00,
    D3DFVF_TEXCOUNT_SHIFT = 8,
};

// Vertex format codes of the model files.
enum : u32 {
    vf_1link = 0x12071980,                                 // one bone per vertex (36 bytes in OGF v3, 60 in OGF v4)
    vf_2link = 0x240e3300,                                 // two bones and one weight per vertex
    vf_1link_short = 1,                                    // OGF v4 synonym of vf_1link
    vf_2link_short = 2,                                    // OGF v4 synonym of vf_2link
    vf_3link = 3,                                          // OGF v4: three bones, two weights
    vf_4link = 4,                                          // OGF v4: four bones, three weights
    vf_static = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,  // 0x112: OGF v4 unskinned
};

// Bytes per vertex of each layout.
enum : size_t {
    vertex_size_dm = 20,
    vertex_size_v3_1link = 36,
    vertex_size_v3_2link = 64,
    vertex_size_v4_1link = 60,
    vertex_size_v4_2link = 64,
    vertex_size_v4_3link = 70,
    vertex_size_v4_4link = 76,
    vertex_size_v4_static = 32,
};

// Up to four (bone, weight) pairs. Entries at and beyond count hold bone 0 and weight 1.
struct vertex_influence {
    static constexpr u32 max_entries = 4;

    struct entry {
        u32 bone = 0;
        f32 weight = 1.0f;
        bool operator==(const entry&) const = default;
    };

    entry entries[max_entries];
    u32 count = 0;

    // Appends (bone, weight); the record must have room (check).
    void add(u32 bone, f32 weight);
    // True when an entry [0, count) names this bone.
    bool has(u32 bone) const;
    // Ascending by bone index, equal bones by weight.
    void sort();
    bool operator==(const vertex_influence&) const = default;
};

// The sixth vertex array: 16 bytes per vertex that the readers never fill; carried and freed.
struct vertex_extra {
    u8 data[16];
};

class xr_flexbuf {
public:
    xr_flexbuf() = default;
    virtual ~xr_flexbuf();

    xr_flexbuf(const xr_flexbuf&) = delete;
    xr_flexbuf& operator=(const xr_flexbuf&) = delete;

    bool owner() const { return m_owner; }
    u32 size() const { return m_size; }
    bool empty() const { return m_size == 0; }

protected:
    bool m_owner = true;
    u32 m_size = 0;
};

class xr_vbuf : public xr_flexbuf {
public:
    // Signature bits: which arrays are present.
    enum : u32 {
        s_points = 0x01,
        s_normals = 0x02,
        s_texcoords = 0x04,
        s_texcoords2 = 0x08,
        s_influences = 0x10,
        s_extra = 0x20,
    };

    xr_vbuf() = default;
    ~xr_vbuf() override;

    // Frees the arrays if owner; then empty (size 0, signature 0, owner true).
    void clear();

    // Direct3D FVF vertices: XYZ required; NORMAL and/or DIFFUSE (a colour-coded normal that
    // replaces a stored one); 1 or 2 texture sets; no bits outside 0x35E.
    void read_fvf_vertices(xr_reader& r, u32 count, u32 fvf);
    // Detail-model vertices: position, uv (20 bytes).
    void read_dm_vertices(xr_reader& r, u32 count);
    // OGF v3: vf_1link (36 bytes), vf_2link (64 bytes, influences in file order), otherwise
    // the format is an FVF code.
    void read_v3_vertices(xr_reader& r, u32 count, u32 format);
    // OGF v4: 1 / vf_1link, 2 / vf_2link (influences sorted by bone), 3, 4, 0x112. Another code
    // logs "unknown ogf v4 vertex format %#8.8x" and fails the check.
    void read_v4_vertices(xr_reader& r, u32 count, u32 format);

    u32 signature() const { return m_signature; }
    bool has_points() const { return m_points != nullptr; }
    bool has_normals() const { return m_normals != nullptr; }
    bool has_texcoords() const { return m_texcoords != nullptr; }
    bool has_second_texcoords() const { return m_second_texcoords != nullptr; }
    bool has_influences() const { return m_influences != nullptr; }
    bool has_extra() const { return m_extra != nullptr; }

    // The arrays (null when absent), read and written in place by their users.
    xr_vector3* points() const { return m_points; }
    xr_vector3* normals() const { return m_normals; }
    xr_vector2* texcoords() const { return m_texcoords; }
    xr_vector2* second_texcoords() const { return m_second_texcoords; }
    vertex_influence* influences() const { return m_influences; }
    vertex_extra* extra() const { return m_extra; }

protected:
    // Sets the signature from the arrays present.
    void update_signature();
    // Checks that count vertices of stride bytes fit in what r has left (before allocating).
    static void need_vertices(const xr_reader& r, u32 count, size_t stride);
    // Allocates (and initialises) the influences, one record per vertex.
    void make_influences(u32 count);
    // The arrays of an OGF vertex layout for count vertices: influences when asked, points,
    // normals, texture coordinates; size count.
    void make_ogf_arrays(u32 count, bool influences);

    u32 m_signature = 0;
    xr_vector3* m_points = nullptr;
    xr_vector3* m_normals = nullptr;
    xr_vector2* m_texcoords = nullptr;
    xr_vector2* m_second_texcoords = nullptr;
    vertex_influence* m_influences = nullptr;
    vertex_extra* m_extra = nullptr;
};

class xr_ibuf : public xr_flexbuf {
public:
    xr_ibuf() = default;
    ~xr_ibuf() override;

    // Frees the indices if owner; then empty.
    void clear();
    // count u16 indices in file order; count must be non-zero and a multiple of 3 (check).
    void read_indices(xr_reader& r, u32 count);
    // Deep copy of other (owner true afterwards).
    void assign(const xr_ibuf& other);
    // Borrows count indices of source from offset on; offset + count must not pass source's
    // size (check). Owner false afterwards.
    void view(const xr_ibuf& source, u32 offset, u32 count);

    const u16* indices() const { return m_indices; }
    u16* indices() { return m_indices; }
    u16 operator[](size_t i) const { return m_indices[i]; }

protected:
    u16* m_indices = nullptr;
};

// One level of detail: its index range in the model's index buffer and its sizes.
struct slide_window {
    u32 offset;     // index of the first index of this level
    u16 num_tris;   // triangles of this level
    u16 num_verts;  // vertices of this level
};

class xr_swibuf : public xr_flexbuf {
public:
    static constexpr size_t window_size = 8;

    xr_swibuf() = default;
    ~xr_swibuf() override;

    // Frees the windows if owner; then empty (the reserved words stay).
    void clear();
    // Four reserved u32, u32 window count (non-zero, check), count windows of 8 bytes.
    void read(xr_reader& r);

    const u32* reserved() const { return m_reserved; }
    const slide_window* windows() const { return m_windows; }
    slide_window* windows() { return m_windows; }
    const slide_window& operator[](size_t i) const { return m_windows[i]; }

protected:
    u32 m_reserved[4] = {0, 0, 0, 0};
    slide_window* m_windows = nullptr;
};

}  // namespace brakka
