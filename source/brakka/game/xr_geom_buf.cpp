#include "xr_geom_buf.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "xr_bytes.h"
#include "xr_log.h"
#include "xr_parallel.h"
#include "xr_reader.h"

namespace brakka {

namespace {

// The vertex loops read straight from the reader's bytes after one bounds check for the whole
// array, so that a large model decodes at memory speed.
inline void load_vector3(xr_vector3& v, const u8* p)
{
    v.x = load_f32(p);
    v.y = load_f32(p + 4);
    v.z = load_f32(p + 8);
}

inline void load_vector2(xr_vector2& v, const u8* p)
{
    v.x = load_f32(p);
    v.y = load_f32(p + 4);
}

// The f32 nearest to 2/255: a colour byte b gives b * factor - 1, so 0 gives -1 and 255 about 1.
constexpr f32 colour_normal_factor = 0.007843138f;

// Empties a vector and gives its memory back.
template <typename Array> void release(Array& array)
{
    Array().swap(array);
}

// bone0 = bone1 gives one full entry; otherwise bone0 weighs 1 - w and bone1 w, in file order or
// with the smaller bone first.
inline void two_bone_influence(vertex_influence& vi, u32 bone0, u32 bone1, f32 w, bool sorted)
{
    if (bone0 == bone1) {
        vi.add(bone0, 1.0f);
    } else if (!sorted || bone0 < bone1) {
        vi.add(bone0, 1.0f - w);
        vi.add(bone1, w);
    } else {
        vi.add(bone1, w);
        vi.add(bone0, 1.0f - w);
    }
}

// n bones and n - 1 weights: the last bone takes what the others leave (no clamping). A bone
// that repeats one already in the record is dropped with its weight, although the weight still
// counts in the running sum.
template <u32 n> inline void n_bone_influence(vertex_influence& vi, const u8* bones, const u8* weights)
{
    f32 sum = 0.0f;
    for (u32 i = 0; i != n; ++i) {
        u32 bone = load_u16(bones + 2 * i);
        f32 w;
        if (i < n - 1) {
            w = load_f32(weights + 4 * i);
            sum += w;
        } else {
            w = 1.0f - sum;
        }
        if (!vi.has(bone))
            vi.add(bone, w);
    }
    vi.sort();
}

// The bytes of one OGF v4 vertex of a format; 0 for a format there is none of.
size_t v4_vertex_size(u32 format)
{
    switch (format) {
    case vf_1link:
    case vf_1link_short:
        return vertex_size_v4_1link;
    case vf_2link:
    case vf_2link_short:
        return vertex_size_v4_2link;
    case vf_3link:
        return vertex_size_v4_3link;
    case vf_4link:
        return vertex_size_v4_4link;
    case vf_static:
        return vertex_size_v4_static;
    default:
        return 0;
    }
}

// The buffers worth a job of their own in a batch: a thread costs about as much as decoding a
// few thousand vertices.
constexpr u32 batch_vertices = 4096;

}  // namespace

xr_flexbuf::~xr_flexbuf() = default;

void xr_vbuf::clear()
{
    release(m_points);
    release(m_normals);
    release(m_texcoords);
    release(m_second_texcoords);
    release(m_influences);
    release(m_extra);
    m_present = 0;
    m_signature = 0;
    m_size = 0;
}

void xr_vbuf::need_vertices(const xr_reader& r, u32 count, size_t stride)
{
    // The count comes from the file: it must fit in the bytes left before anything is allocated.
    check(count <= r.remaining() / stride);
}

void xr_vbuf::make_influences(u32 count, bool initialise)
{
    make_array(m_influences, s_influences, count);
    // Every record starts as bone 0, weight 1, count 0.
    if (initialise)
        std::fill(m_influences.begin(), m_influences.end(), vertex_influence{});
}

void xr_vbuf::make_ogf_arrays(u32 count, bool influences, bool initialise)
{
    if (influences)
        make_influences(count, initialise);
    make_array(m_points, s_points, count);
    make_array(m_normals, s_normals, count);
    make_array(m_texcoords, s_texcoords, count);
    m_size = count;
}

void xr_vbuf::read_fvf_vertices(xr_reader& r, u32 count, u32 fvf)
{
    clear();
    check((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ);
    const bool has_normal = (fvf & D3DFVF_NORMAL) != 0;
    const bool has_diffuse = (fvf & D3DFVF_DIFFUSE) != 0;
    const u32 texture_sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    check(texture_sets == 1 || texture_sets == 2);
    check((fvf & ~u32(0x35e)) == 0);

    const size_t stride = 12 + (has_normal ? 12 : 0) + (has_diffuse ? 4 : 0) + 8 * size_t(texture_sets);
    need_vertices(r, count, stride);

    make_array(m_points, s_points, count);
    if (has_normal || has_diffuse)
        make_array(m_normals, s_normals, count);
    make_array(m_texcoords, s_texcoords, count);
    if (texture_sets == 2)
        make_array(m_second_texcoords, s_texcoords2, count);
    m_size = count;

    const u8* p = r.pointer();
    for (u32 i = 0; i != count; ++i) {
        load_vector3(m_points[i], p);
        p += 12;
        if (has_normal) {
            load_vector3(m_normals[i], p);
            p += 12;
        }
        // The colour-coded normal replaces a stored one.
        if (has_diffuse) {
            m_normals[i].set(p[0] * colour_normal_factor - 1.0f, p[1] * colour_normal_factor - 1.0f,
                             p[2] * colour_normal_factor - 1.0f);
            p += 4;
        }
        load_vector2(m_texcoords[i], p);
        p += 8;
        if (texture_sets == 2) {
            load_vector2(m_second_texcoords[i], p);
            p += 8;
        }
    }
    r.advance(size_t(count) * stride);
    update_signature();
}

void xr_vbuf::read_dm_vertices(xr_reader& r, u32 count)
{
    clear();
    need_vertices(r, count, vertex_size_dm);
    make_array(m_points, s_points, count);
    make_array(m_texcoords, s_texcoords, count);
    m_size = count;
    const u8* p = r.pointer();
    for (u32 i = 0; i != count; ++i, p += vertex_size_dm) {
        load_vector3(m_points[i], p);
        load_vector2(m_texcoords[i], p + 12);
    }
    r.advance(size_t(count) * vertex_size_dm);
    update_signature();
}

void xr_vbuf::read_v3_vertices(xr_reader& r, u32 count, u32 format)
{
    if (format != vf_1link && format != vf_2link) {
        read_fvf_vertices(r, count, format);
        return;
    }
    clear();
    const size_t stride = format == vf_1link ? vertex_size_v3_1link : vertex_size_v3_2link;
    need_vertices(r, count, stride);
    make_ogf_arrays(count, true);
    const u8* p = r.pointer();
    if (format == vf_1link) {
        for (u32 i = 0; i != count; ++i, p += stride) {
            load_vector3(m_points[i], p);
            load_vector3(m_normals[i], p + 12);
            load_vector2(m_texcoords[i], p + 24);
            m_influences[i].add(load_u32(p + 32), 1.0f);
        }
    } else {
        for (u32 i = 0; i != count; ++i, p += stride) {
            load_vector3(m_points[i], p + 4);
            load_vector3(m_normals[i], p + 16);
            load_vector2(m_texcoords[i], p + 56);
            two_bone_influence(m_influences[i], load_u16(p), load_u16(p + 2), load_f32(p + 52), false);
        }
    }
    r.advance(size_t(count) * stride);
    update_signature();
}

void xr_vbuf::read_v4_vertices(xr_reader& r, u32 count, u32 format)
{
    clear();
    const size_t stride = v4_vertex_size(format);
    if (stride == 0) {
        log_message("unknown ogf v4 vertex format 0x%8.8x", format);
        unexpected_path();
    }
    need_vertices(r, count, stride);

    // The decoder starts every influence record afresh.
    make_ogf_arrays(count, format != vf_static, false);
    const u8* p = r.pointer();
    if (xr_vertex_batch* batch = count >= batch_vertices ? xr_vertex_batch::taking(p, count * stride) : nullptr)
        batch->m_jobs.push_back({this, p, count, format});
    else
        decode_v4_vertices(p, count, format);
    r.advance(size_t(count) * stride);
    update_signature();
}

void xr_vbuf::decode_v4_vertices(const u8* p, u32 count, u32 format)
{
    const size_t stride = v4_vertex_size(format);
    switch (format) {
    case vf_1link:
    case vf_1link_short:
        for (u32 i = 0; i != count; ++i, p += stride) {
            load_vector3(m_points[i], p);
            load_vector3(m_normals[i], p + 12);
            load_vector2(m_texcoords[i], p + 48);
            m_influences[i] = {};
            m_influences[i].add(load_u32(p + 56), 1.0f);
        }
        break;
    case vf_2link:
    case vf_2link_short:
        for (u32 i = 0; i != count; ++i, p += stride) {
            load_vector3(m_points[i], p + 4);
            load_vector3(m_normals[i], p + 16);
            load_vector2(m_texcoords[i], p + 56);
            m_influences[i] = {};
            two_bone_influence(m_influences[i], load_u16(p), load_u16(p + 2), load_f32(p + 52), true);
        }
        break;
    case vf_3link:
        for (u32 i = 0; i != count; ++i, p += stride) {
            load_vector3(m_points[i], p + 6);
            load_vector3(m_normals[i], p + 18);
            load_vector2(m_texcoords[i], p + 62);
            m_influences[i] = {};
            n_bone_influence<3>(m_influences[i], p, p + 54);
        }
        break;
    case vf_4link:
        for (u32 i = 0; i != count; ++i, p += stride) {
            load_vector3(m_points[i], p + 8);
            load_vector3(m_normals[i], p + 20);
            load_vector2(m_texcoords[i], p + 68);
            m_influences[i] = {};
            n_bone_influence<4>(m_influences[i], p, p + 56);
        }
        break;
    default:  // vf_static
        for (u32 i = 0; i != count; ++i, p += stride) {
            load_vector3(m_points[i], p);
            load_vector3(m_normals[i], p + 12);
            load_vector2(m_texcoords[i], p + 24);
        }
        break;
    }
}

namespace {

// The batch open now, as the model nesting count is kept: the library loads on one thread. (A
// thread_local here would live in each plug-in that links the library, and the leak checker
// cannot read such a plug-in's storage once it is unloaded.)
xr_vertex_batch* g_open_batch = nullptr;

}  // namespace

xr_vertex_batch::xr_vertex_batch(const xr_reader& bytes)
    : m_begin(bytes.data()), m_end(bytes.data() + bytes.size()), m_outer(g_open_batch)
{
    g_open_batch = this;
}

xr_vertex_batch::~xr_vertex_batch()
{
    g_open_batch = m_outer;
}

xr_vertex_batch* xr_vertex_batch::taking(const u8* vertices, size_t size)
{
    // Bytes unpacked from a compressed chunk live in a reader of their own, which may be gone
    // before the batch runs: those are decoded at once.
    xr_vertex_batch* batch = g_open_batch;
    const auto at = reinterpret_cast<uintptr_t>(vertices);
    if (batch == nullptr || at < reinterpret_cast<uintptr_t>(batch->m_begin) ||
        size > size_t(reinterpret_cast<uintptr_t>(batch->m_end) - at))
        return nullptr;
    return batch;
}

void xr_vertex_batch::run()
{
    std::vector<job> jobs;
    jobs.swap(m_jobs);
    // On the library's threads, within its limit: the jobs fill arrays that are already there.
    for_ranges(jobs.size(), 1, [&jobs](size_t begin, size_t end) {
        for (size_t i = begin; i != end; ++i)
            jobs[i].buffer->decode_v4_vertices(jobs[i].vertices, jobs[i].count, jobs[i].format);
    });
}

void xr_ibuf::clear()
{
    release(m_indices);
    m_source = nullptr;
    m_offset = 0;
    m_size = 0;
}

void xr_ibuf::read_indices(xr_reader& r, u32 count)
{
    clear();
    check(count != 0 && count % 3 == 0);
    check(count <= r.remaining() / sizeof(u16));
    m_indices.resize(count);
    r.read_raw(m_indices.data(), size_t(count) * sizeof(u16));
    m_size = count;
}

void xr_ibuf::assign(const xr_ibuf& other)
{
    if (&other == this)
        return;
    // A view of this buffer would lose what it shows to the clear below.
    xr_buffer_array<u16> copy;
    if (const u16* indices = other.indices())
        copy.assign(indices, indices + other.m_size);
    clear();
    m_indices = std::move(copy);
    m_size = other.m_size;
}

void xr_ibuf::view(const xr_ibuf& source, u32 offset, u32 count)
{
    // A view always names the owner of the indices, so that views never chain or loop; a buffer
    // viewing itself (or a view of itself) would free the indices it is about to show.
    const xr_ibuf& owner = source.m_source ? *source.m_source : source;
    check(&source != this && &owner != this);
    check(count <= source.m_size && offset <= source.m_size - count);
    const u32 first = source.m_offset + offset;
    clear();
    m_source = &owner;
    m_offset = first;
    m_size = count;
}

void xr_swibuf::clear()
{
    release(m_windows);
    m_size = 0;
}

void xr_swibuf::read(xr_reader& r)
{
    clear();
    for (u32& word : m_reserved)
        word = r.r_u32();
    u32 count = r.r_u32();
    check(count != 0);
    check(count <= r.remaining() / window_size);
    m_windows.resize(count);
    for (u32 i = 0; i != count; ++i) {
        m_windows[i].offset = r.r_u32();
        m_windows[i].num_tris = r.r_u16();
        m_windows[i].num_verts = r.r_u16();
    }
    m_size = count;
}

}  // namespace brakka
