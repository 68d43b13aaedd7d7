// Geometry buffers of the game models: vertices (xr_vbuf), triangle indices (xr_ibuf) and the
// sliding windows of progressive models (xr_swibuf).
//
// Contract.
// - A buffer holds size elements in vectors of its own, except an index buffer made by view,
//   which owns nothing and shows a range (an offset and a count) of another buffer's indices.
//   owner() is false exactly for such a view. A new or cleared buffer is empty: size 0, owner
//   true, every array absent (its accessor answers null).
// - xr_vbuf: each of its six arrays is absent or holds exactly size elements; the signature has
//   bit n set exactly when array n is present (recomputed after every read).
// - The readers take a reader positioned at the first element and advance it by exactly the
//   bytes they consume; every reader first clears the buffer. The counts come from files and
//   are distrusted: count × stride must fit in what the reader has left, or the check fails
//   before anything is allocated. A failed check (bad format code, bad count, short data) fails
//   the load in progress (xr_log.h) and leaves the buffer empty or partly filled; clear() or the
//   destructor releases it either way.
// - xr_ibuf::view shows its source's indices without copying; the view must not outlive the
//   source, and it sees what the source holds at the time of each access (clearing the source
//   leaves it nothing valid to show).
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "xr_influence.h"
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

// The sixth vertex array: 16 bytes per vertex that the readers never fill; carried and freed.
struct vertex_extra {
    u8 data[16];
};

// An allocator whose vectors default-initialise the elements they add: the readers write every
// element of a new array, and zeroing one first would be one more pass over a large model's
// memory. (Elements with initialisers of their own, like vertex_influence, still get them.)
template <typename T> struct default_init_allocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = default_init_allocator<U>;
    };
    default_init_allocator() = default;
    template <typename U> default_init_allocator(const default_init_allocator<U>&) noexcept {}
    template <typename U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The arrays of the buffers.
template <typename T> using xr_buffer_array = std::vector<T, default_init_allocator<T>>;

// An allocator whose vectors leave the elements they add unwritten, for plain records that their
// reader sets whole later (a large model's influence records are filled on the threads that decode
// them, so that the thread reading the file does not write them once more first).
template <typename T> struct unset_allocator : std::allocator<T> {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    template <typename U> struct rebind {
        using other = unset_allocator<U>;
    };
    unset_allocator() = default;
    template <typename U> unset_allocator(const unset_allocator<U>&) noexcept {}
    template <typename U> void construct(U*) {}
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class xr_flexbuf {
public:
    xr_flexbuf() = default;
    virtual ~xr_flexbuf();

    xr_flexbuf(const xr_flexbuf&) = delete;
    xr_flexbuf& operator=(const xr_flexbuf&) = delete;

    u32 size() const { return m_size; }
    bool empty() const { return m_size == 0; }

protected:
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

    // Frees the arrays; then empty (size 0, signature 0).
    void clear();
    // A vertex buffer never borrows.
    bool owner() const { return true; }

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
    bool has_points() const { return (m_present & s_points) != 0; }
    bool has_normals() const { return (m_present & s_normals) != 0; }
    bool has_texcoords() const { return (m_present & s_texcoords) != 0; }
    bool has_second_texcoords() const { return (m_present & s_texcoords2) != 0; }
    bool has_influences() const { return (m_present & s_influences) != 0; }
    bool has_extra() const { return (m_present & s_extra) != 0; }

    // The arrays (null when absent), read and written in place by their users.
    xr_vector3* points() const { return array(m_points, s_points); }
    xr_vector3* normals() const { return array(m_normals, s_normals); }
    xr_vector2* texcoords() const { return array(m_texcoords, s_texcoords); }
    xr_vector2* second_texcoords() const { return array(m_second_texcoords, s_texcoords2); }
    vertex_influence* influences() const { return array(m_influences, s_influences); }
    vertex_extra* extra() const { return array(m_extra, s_extra); }

protected:
    // Sets the signature from the arrays present.
    void update_signature() { m_signature = m_present; }
    // Makes array (signature bit) present with count elements.
    template <typename Array> void make_array(Array& array, u32 bit, u32 count)
    {
        array.resize(count);
        m_present |= bit;
    }
    // The elements live on the heap, apart from the buffer: its users read and write them in
    // place through a const buffer too.
    template <typename T, typename A> T* array(const std::vector<T, A>& array, u32 bit) const
    {
        if ((m_present & bit) == 0)
            return nullptr;
        // A present array of no vertices is not null either (an empty vector may answer null).
        static T no_elements[1];
        return array.empty() ? no_elements : const_cast<T*>(array.data());
    }
    // Checks that count vertices of stride bytes fit in what r has left (before allocating).
    static void need_vertices(const xr_reader& r, u32 count, size_t stride);
    // Allocates (and initialises, unless told to leave them to the decoder) the influences,
    // one record per vertex.
    void make_influences(u32 count, bool initialise = true);
    // The arrays of an OGF vertex layout for count vertices: influences when asked, points,
    // normals, texture coordinates; size count.
    void make_ogf_arrays(u32 count, bool influences, bool initialise = true);
    // Decodes count OGF v4 vertices of a known format from p into the arrays made for them.
    void decode_v4_vertices(const u8* p, u32 count, u32 format);
    friend class xr_vertex_batch;

    u32 m_signature = 0;
    // The arrays made (signature bits): an array of no vertices is present all the same.
    u32 m_present = 0;
    xr_buffer_array<xr_vector3> m_points;
    xr_buffer_array<xr_vector3> m_normals;
    xr_buffer_array<xr_vector2> m_texcoords;
    xr_buffer_array<xr_vector2> m_second_texcoords;
    std::vector<vertex_influence, unset_allocator<vertex_influence>> m_influences;
    xr_buffer_array<vertex_extra> m_extra;
};

// The filling of a large model's vertex arrays, on threads. While a batch is open (loads run on
// one thread), the OGF v4 vertex reader checks the count and makes the arrays of a large buffer
// at once, as always (size, signature and arrays are set when it returns), but leaves decoding
// the vertices into them to the batch when they are among the bytes the batch was opened on;
// run() decodes every buffer left to it, on the cores it can have (on its caller where it can
// have none). Run it while those bytes are still there and before the buffers are read. A batch
// that ends without running (a load that failed) leaves its buffers' arrays undecoded, for the
// failed load to clear. Batches nest: the inner one takes what is read while it is open.
class xr_vertex_batch {
public:
    explicit xr_vertex_batch(const xr_reader& bytes);
    ~xr_vertex_batch();
    xr_vertex_batch(const xr_vertex_batch&) = delete;
    xr_vertex_batch& operator=(const xr_vertex_batch&) = delete;

    void run();

private:
    friend class xr_vbuf;
    struct job {
        xr_vbuf* buffer;
        const u8* vertices;
        u32 count;
        u32 format;
    };
    // The open batch that takes a buffer at these bytes, or none.
    static xr_vertex_batch* taking(const u8* vertices, size_t size);

    const u8* m_begin;
    const u8* m_end;
    std::vector<job> m_jobs;
    xr_vertex_batch* m_outer;
};

class xr_ibuf : public xr_flexbuf {
public:
    xr_ibuf() = default;

    // Frees the own indices (a view has none); then empty, owner true.
    void clear();
    // False for a view.
    bool owner() const { return m_source == nullptr; }
    // count u16 indices in file order; count must be non-zero and a multiple of 3 (check).
    void read_indices(xr_reader& r, u32 count);
    // Deep copy of other (owner true afterwards).
    void assign(const xr_ibuf& other);
    // Shows count indices of source from offset on; offset + count must not pass source's size,
    // and source must not be this buffer or a view of it (check). A view of a view shows the
    // range of the buffer that owns the indices. Owner false afterwards.
    void view(const xr_ibuf& source, u32 offset, u32 count);

    // Null when there are none (for a view: when its source has none).
    const u16* indices() const
    {
        if (m_source) {
            const u16* shown = m_source->indices();
            return shown ? shown + m_offset : nullptr;
        }
        return m_indices.empty() ? nullptr : m_indices.data();
    }
    // A view hands out its source's indices, as the source itself would.
    u16* indices() { return const_cast<u16*>(static_cast<const xr_ibuf&>(*this).indices()); }
    u16 operator[](size_t i) const { return indices()[i]; }

protected:
    xr_buffer_array<u16> m_indices;     // own indices (none for a view)
    const xr_ibuf* m_source = nullptr;  // for a view: the buffer that owns the indices shown
    u32 m_offset = 0;                   // for a view: the first index shown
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

    // Frees the windows; then empty (the reserved words stay).
    void clear();
    // A window buffer never borrows.
    bool owner() const { return true; }
    // Four reserved u32, u32 window count (non-zero, check), count windows of 8 bytes.
    void read(xr_reader& r);

    const u32* reserved() const { return m_reserved; }
    // Null when there are none.
    const slide_window* windows() const { return m_windows.empty() ? nullptr : m_windows.data(); }
    slide_window* windows() { return m_windows.empty() ? nullptr : m_windows.data(); }
    const slide_window& operator[](size_t i) const { return m_windows[i]; }

protected:
    u32 m_reserved[4] = {0, 0, 0, 0};
    xr_buffer_array<slide_window> m_windows;
};

}  // namespace brakka
