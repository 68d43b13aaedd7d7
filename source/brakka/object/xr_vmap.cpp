/*
 * Holds vertex maps as parallel arrays: entry i of the values belongs to the point in entry i of
 * m_vertices and, in a face map, to the face in entry i of m_faces. The add functions and loaders
 * keep these arrays equally long, and save depends on it because it writes a single count for all
 * of them.
 */
#include "xr_vmap.h"

#include "xr_log.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {

xr_vmap::xr_vmap(const std::string& name) : m_name(name) {}

xr_vmap::~xr_vmap() = default;

void xr_vmap::reserve(size_t n)
{
    m_vertices.reserve(n);
}

// Makes entry i refer to point i, so three entries get the points 0, 1, 2. This serves the
// by-point forms, which store no indices.
void xr_vmap::number_points(size_t n)
{
    m_vertices.resize(n);
    for (size_t i = 0; i != n; ++i)
        m_vertices[i] = u32(i);
}

// Only the low bits of each argument count: a dimension of 6 is taken as 2. A weight map ignores
// the discontinuous bit, and other combinations give null, which the caller has to handle.
std::unique_ptr<xr_vmap> xr_vmap::create(const std::string& name, u8 dimension, u8 discontinuous, u8 type)
{
    dimension &= 3;
    discontinuous &= 1;
    type &= 3;
    if (type == vmt_uv && dimension == 2) {
        if (discontinuous)
            return std::make_unique<xr_face_uv_vmap>(name);
        return std::make_unique<xr_uv_vmap>(name);
    }
    if (type == vmt_weight && dimension == 1)
        return std::make_unique<xr_weight_vmap>(name);
    return nullptr;
}

xr_uv_vmap::xr_uv_vmap(const std::string& name) : xr_vmap(name) {}

xr_uv_vmap::~xr_uv_vmap() = default;

void xr_uv_vmap::reserve(size_t n)
{
    xr_vmap::reserve(n);
    m_uvs.reserve(n);
}

u32 xr_uv_vmap::add_uv(u32 point, const xr_vector2& uv)
{
    m_vertices.push_back(point);
    m_uvs.push_back(uv);
    return u32(m_vertices.size() - 1);
}

void xr_uv_vmap::load_uvs(xr_reader& r)
{
    size_t n = r.r_u32();
    // Each entry takes 12 bytes here; read_array checks each array on its own, this checks the
    // whole before the first allocation.
    check(n <= r.remaining() / 12, "a count of %zu runs past the chunk", n);
    // The arrays follow each other whole, all coordinates and then all points, in the order
    // save_uvs writes them.
    r.read_array(n, m_uvs);
    r.read_array(n, m_vertices);
}

void xr_uv_vmap::save_uvs(xr_writer& w) const
{
    w.w_u32(u32(m_vertices.size()));
    w.w_array(m_uvs);
    w.w_array(m_vertices);
}

void xr_uv_vmap::load(xr_reader& r)
{
    load_uvs(r);
}

void xr_uv_vmap::load_by_point(xr_reader& r)
{
    r.read_array(r.r_u32(), m_uvs);
    number_points(m_uvs.size());
}

void xr_uv_vmap::save(xr_writer& w) const
{
    // Three bytes precede the count: dimension, discontinuous and type, the order of create's
    // arguments. The load functions start at the count, so the caller must have consumed these
    // bytes already.
    w.w_u8(2);
    w.w_u8(0);
    w.w_u8(vmt_uv);
    save_uvs(w);
}

xr_face_uv_vmap::xr_face_uv_vmap(const std::string& name) : xr_uv_vmap(name) {}

xr_face_uv_vmap::~xr_face_uv_vmap() = default;

void xr_face_uv_vmap::reserve(size_t n)
{
    xr_uv_vmap::reserve(n);
    m_faces.reserve(n);
}

// Both pushes add one entry, so the index returned is valid for the faces too.
u32 xr_face_uv_vmap::add_uv(u32 point, const xr_vector2& uv, u32 face)
{
    m_faces.push_back(face);
    return xr_uv_vmap::add_uv(point, uv);
}

void xr_face_uv_vmap::load(xr_reader& r)
{
    load_uvs(r);
    // The faces have no count of their own; the size comes from the points, so load_uvs must run
    // first.
    r.read_array(m_vertices.size(), m_faces);
}

void xr_face_uv_vmap::load_by_point(xr_reader&)
{
    unexpected_path("a vertex map of faces without point indices");
}

void xr_face_uv_vmap::save(xr_writer& w) const
{
    w.w_u8(2);
    w.w_u8(1);
    w.w_u8(vmt_uv);
    save_uvs(w);
    w.w_array(m_faces);
}

xr_weight_vmap::xr_weight_vmap(const std::string& name) : xr_vmap(name) {}

xr_weight_vmap::~xr_weight_vmap() = default;

void xr_weight_vmap::reserve(size_t n)
{
    xr_vmap::reserve(n);
    m_weights.reserve(n);
}

u32 xr_weight_vmap::add_weight(u32 point, f32 weight)
{
    m_vertices.push_back(point);
    m_weights.push_back(weight);
    return u32(m_vertices.size() - 1);
}

void xr_weight_vmap::load(xr_reader& r)
{
    size_t n = r.r_u32();
    // An entry takes 8 bytes, a weight and a point index: with 20 bytes left, a count of 2 passes
    // and 3 fails.
    check(n <= r.remaining() / 8, "a count of %zu runs past the chunk", n);
    r.read_array(n, m_weights);
    r.read_array(n, m_vertices);
}

void xr_weight_vmap::load_by_point(xr_reader& r)
{
    r.read_array(r.r_u32(), m_weights);
    number_points(m_weights.size());
}

void xr_weight_vmap::save(xr_writer& w) const
{
    w.w_u8(1);
    w.w_u8(0);
    w.w_u8(vmt_weight);
    w.w_u32(u32(m_vertices.size()));
    w.w_array(m_weights);
    w.w_array(m_vertices);
}

}  // namespace brakka
