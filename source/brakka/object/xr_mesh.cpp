#include "xr_mesh.h"

#include <cstring>
#include <limits>

#include "xr_object.h"
#include "xr_reader.h"
#include "xr_surface.h"
#include "xr_writer.h"

namespace brakka {

namespace {

xr_surface* find_surface_by_name(const xr_object& object, const std::string& name)
{
    for (const auto& surface : object.surfaces()) {
        if (surface->name() == name)
            return surface.get();
    }
    return nullptr;
}

}  // namespace

void xr_aabb::invalidate()
{
    const f32 big = std::numeric_limits<f32>::max();
    min.set(big, big, big);
    max.set(-big, -big, -big);
}

void xr_aabb::merge(const xr_vector3& p)
{
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.z < min.z) min.z = p.z;
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
    if (p.z > max.z) max.z = p.z;
}

xr_mesh::xr_mesh() = default;

xr_mesh::~xr_mesh() = default;

void xr_mesh::calculate_bbox()
{
    if (m_points.empty()) {
        m_bbox = xr_aabb();
        return;
    }
    m_bbox.invalidate();
    for (const xr_vector3& p : m_points)
        m_bbox.merge(p);
}

void xr_mesh::load(xr_reader& r, const xr_object& object)
{
    r.check_chunk_level();
    const unsigned required = chunk_plain | chunk_required;
    std::unique_ptr<xr_reader> s = r.open_chunk(mesh_chunk_version, required);
    u16 version = s->r_u16();
    check(version == mesh_version, "mesh version %u where %u is read", unsigned(version),
          unsigned(mesh_version));

    s = r.open_chunk(mesh_chunk_mesh_name, required);
    s->read_string(m_name);

    s = r.open_chunk(mesh_chunk_bbox, required);
    s->r(m_bbox.min);
    s->r(m_bbox.max);

    s = r.open_chunk(mesh_chunk_flags, required);
    m_flags = s->r_u8();

    if ((s = r.open_chunk(mesh_chunk_options, chunk_plain))) {
        m_options[0] = s->r_u32();
        m_options[1] = s->r_u32();
    }

    s = r.open_chunk(mesh_chunk_points, required);
    s->read_array(s->r_u32(), m_points);

    s = r.open_chunk(mesh_chunk_faces, required);
    {
        size_t n = s->r_u32();
        check(n <= s->remaining() / 24);
        m_faces.resize(n);
        // The file interleaves each corner's point and reference.
        for (xr_face& face : m_faces) {
            for (int i = 0; i != 3; ++i) {
                face.v[i] = s->r_u32();
                face.ref[i] = s->r_u32();
            }
        }
    }

    m_sgroups.clear();
    if ((s = r.open_chunk(mesh_chunk_sgroups, chunk_plain))) {
        check(s->size() == 4 * m_faces.size());
        s->read_array(m_faces.size(), m_sgroups);
    }

    s = r.open_chunk(mesh_chunk_vmrefs, required);
    {
        size_t n = s->r_u32();
        // Every list takes at least its count byte.
        check(n <= s->remaining());
        m_vmrefs.clear();
        m_vmrefs.resize(n);
        for (xr_vmref& vmref : m_vmrefs) {
            u32 k = s->r_u8();
            // The list holds five pairs at most; more cannot be kept.
            check(k <= xr_vmref::capacity);
            s->need(size_t(k) * 8);
            for (u32 i = 0; i != k; ++i) {
                u32 vmap = s->r_u32();
                u32 index = s->r_u32();
                vmref.push_back(vmap, index);
            }
        }
    }

    s = r.open_chunk(mesh_chunk_sfaces, required);
    {
        size_t n = s->r_u16();
        check(n <= s->remaining());
        m_surfmaps.reserve(m_surfmaps.size() + n);
        for (size_t i = 0; i != n; ++i) {
            auto surfmap = std::make_unique<xr_surfmap>();
            std::string name;
            s->read_string(name);
            // Faces of a surface the object does not have could not be saved or shown.
            surfmap->surface = find_surface_by_name(object, name);
            check(surfmap->surface != nullptr);
            s->read_array(s->r_u32(), surfmap->faces);
            m_surfmaps.push_back(std::move(surfmap));
        }
    }

    // The current and the second form differ only in the second form's missing discontinuous byte.
    bool current_form = false;
    if ((s = r.open_chunk(mesh_chunk_vmaps_2, chunk_plain)))
        current_form = true;
    else
        s = r.open_chunk(mesh_chunk_vmaps_1, chunk_plain);
    if (s) {
        size_t n = s->r_u32();
        check(n <= s->remaining());
        m_vmaps.reserve(m_vmaps.size() + n);
        for (size_t i = 0; i != n; ++i) {
            std::string name;
            s->read_string(name);
            u8 dimension = s->r_u8();
            u8 discontinuous = current_form ? s->r_u8() : 0;
            u8 type = s->r_u8();
            std::unique_ptr<xr_vmap> vmap = xr_vmap::create(name, dimension, discontinuous, type);
            if (!vmap)
                unexpected_path();
            vmap->load(*s);
            m_vmaps.push_back(std::move(vmap));
        }
    } else if ((s = r.open_chunk(mesh_chunk_vmaps_0, chunk_plain))) {
        size_t n = s->r_u32();
        check(n <= s->remaining());
        m_vmaps.reserve(m_vmaps.size() + n);
        for (size_t i = 0; i != n; ++i) {
            auto vmap = std::make_unique<xr_uv_vmap>(s->read_string());
            vmap->load(*s);
            m_vmaps.push_back(std::move(vmap));
        }
    } else {
        unexpected_path();
    }

    const size_t points = m_points.size(), vmrefs = m_vmrefs.size();
    for (const xr_face& face : m_faces) {
        for (int i = 0; i != 3; ++i)
            check(face.v[i] < points);
        for (int i = 0; i != 3; ++i)
            check(face.ref[i] < vmrefs);
    }
}

void xr_mesh::save(xr_writer& w) const
{
    w.write_chunk(mesh_chunk_version, &mesh_version, sizeof(mesh_version));

    w.open_chunk(mesh_chunk_mesh_name);
    w.w_string(m_name);
    w.close_chunk();

    const f32 box[6] = {m_bbox.min.x, m_bbox.min.y, m_bbox.min.z,
                        m_bbox.max.x, m_bbox.max.y, m_bbox.max.z};
    w.write_chunk(mesh_chunk_bbox, box, sizeof(box));
    w.write_chunk(mesh_chunk_flags, &m_flags, sizeof(m_flags));
    w.write_chunk(mesh_chunk_options, m_options, sizeof(m_options));

    w.open_chunk(mesh_chunk_points);
    w.w_u32(u32(m_points.size()));
    w.w_array(m_points);
    w.close_chunk();

    w.open_chunk(mesh_chunk_faces);
    w.w_u32(u32(m_faces.size()));
    // Point and reference of each corner, interleaved; gathered first so that a big mesh is one
    // write instead of millions.
    std::vector<u32> corners;
    corners.reserve(m_faces.size() * 6);
    for (const xr_face& face : m_faces) {
        for (int i = 0; i != 3; ++i) {
            corners.push_back(face.v[i]);
            corners.push_back(face.ref[i]);
        }
    }
    w.w_array(corners);
    w.close_chunk();

    if (!m_sgroups.empty()) {
        w.open_chunk(mesh_chunk_sgroups);
        w.w_array(m_sgroups);
        w.close_chunk();
    }

    w.open_chunk(mesh_chunk_vmrefs);
    w.w_u32(u32(m_vmrefs.size()));
    std::vector<u8> lists;
    size_t bytes = 0;
    for (const xr_vmref& vmref : m_vmrefs)
        bytes += 1 + size_t(vmref.count) * 8;
    lists.resize(bytes);
    u8* out = lists.data();
    for (const xr_vmref& vmref : m_vmrefs) {
        *out++ = u8(vmref.count);
        for (const xr_vmref_entry& entry : vmref) {
            std::memcpy(out, &entry.vmap, 4);
            std::memcpy(out + 4, &entry.index, 4);
            out += 8;
        }
    }
    w.w_array(lists);
    w.close_chunk();

    // The count is a u16 in the file.
    check(m_surfmaps.size() <= 0xffff);
    w.open_chunk(mesh_chunk_sfaces);
    w.w_u16(u16(m_surfmaps.size()));
    for (const auto& surfmap : m_surfmaps) {
        check(surfmap->surface != nullptr);
        w.w_string(surfmap->surface->name());
        w.w_u32(u32(surfmap->faces.size()));
        w.w_array(surfmap->faces);
    }
    w.close_chunk();

    w.open_chunk(mesh_chunk_vmaps_2);
    w.w_u32(u32(m_vmaps.size()));
    for (const auto& vmap : m_vmaps) {
        w.w_string(vmap->name());
        vmap->save(w);
    }
    w.close_chunk();
}

}  // namespace brakka
