#include "xr_mesh.h"

#include <cstring>
#include <limits>

#include "xr_log.h"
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

// Whether the second vertex-map form, with or without the point-index arrays, takes up the
// whole chunk: walks the bytes without reading anything, so a layout that does not fit costs
// no failed check. Older editors leave the arrays out (entry i then belongs to point i).
bool second_form_fits(const xr_reader& s, bool with_points)
{
    const u8* p = s.data();
    size_t left = s.size();
    auto take = [&](size_t n) {
        if (n > left)
            return false;
        p += n;
        left -= n;
        return true;
    };
    u32 count;
    if (left < 4)
        return false;
    std::memcpy(&count, p, 4);
    take(4);
    for (u32 i = 0; i != count; ++i) {
        const void* zero = std::memchr(p, 0, left);
        if (!zero || !take(size_t(static_cast<const u8*>(zero) - p) + 1) || left < 2 + 4)
            return false;
        const u8 dimension = p[0] & 3, type = p[1] & 3;
        u32 n;
        std::memcpy(&n, p + 2, 4);
        take(2 + 4);
        // Only the classes the second form can name; any other header fits no layout.
        size_t entry;
        if (type == xr_vmap::vmt_uv && dimension == 2)
            entry = 8;
        else if (type == xr_vmap::vmt_weight && dimension == 1)
            entry = 4;
        else
            return false;
        if (with_points)
            entry += 4;
        if (n > left / entry || !take(n * entry))
            return false;
    }
    return left == 0;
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
    if (p.x < min.x)
        min.x = p.x;
    if (p.y < min.y)
        min.y = p.y;
    if (p.z < min.z)
        min.z = p.z;
    if (p.x > max.x)
        max.x = p.x;
    if (p.y > max.y)
        max.y = p.y;
    if (p.z > max.z)
        max.z = p.z;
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
    check(version == mesh_version, "mesh version %u where %u is read", unsigned(version), unsigned(mesh_version));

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
        check(n <= s->remaining() / 24, "a count of %zu faces runs past the chunk", n);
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
        check(s->size() == 4 * m_faces.size(), "%zu bytes of smoothing groups for %zu faces", s->size(),
              m_faces.size());
        s->read_array(m_faces.size(), m_sgroups);
    }

    s = r.open_chunk(mesh_chunk_vmrefs, required);
    {
        size_t n = s->r_u32();
        // Every list takes at least its count byte.
        check(n <= s->remaining(), "a count of %zu reference lists runs past the chunk", n);
        m_vmrefs.clear();
        m_vmrefs.resize(n);
        for (xr_vmref& vmref : m_vmrefs) {
            u32 k = s->r_u8();
            // The list holds five pairs at most; more cannot be kept.
            check(k <= xr_vmref::capacity, "a reference list of %u pairs, more than %u", unsigned(k),
                  unsigned(xr_vmref::capacity));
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
        check(n <= s->remaining(), "a count of %zu surface maps runs past the chunk", n);
        m_surfmaps.reserve(m_surfmaps.size() + n);
        for (size_t i = 0; i != n; ++i) {
            auto surfmap = std::make_unique<xr_surfmap>();
            std::string name;
            s->read_string(name);
            // Faces of a surface the object does not have could not be saved or shown.
            surfmap->surface = find_surface_by_name(object, name);
            check(surfmap->surface != nullptr, "the faces of surface \"%s\", which the object lacks", name.c_str());
            s->read_array(s->r_u32(), surfmap->faces);
            m_surfmaps.push_back(std::move(surfmap));
        }
    }

    // The current and the second form differ only in the second form's missing discontinuous
    // byte, and in that the second form may leave out the point-index arrays.
    bool current_form = false, with_points = true;
    if ((s = r.open_chunk(mesh_chunk_vmaps_2, chunk_plain))) {
        current_form = true;
    } else if ((s = r.open_chunk(mesh_chunk_vmaps_1, chunk_plain))) {
        // With the arrays unless only the layout without them fits; when neither fits, the
        // reading below says what is wrong, or the check behind it that bytes are left over.
        with_points = second_form_fits(*s, true) || !second_form_fits(*s, false);
    }
    if (s) {
        size_t n = s->r_u32();
        check(n <= s->remaining(), "a count of %zu vertex maps runs past the chunk", n);
        m_vmaps.reserve(m_vmaps.size() + n);
        for (size_t i = 0; i != n; ++i) {
            std::string name;
            s->read_string(name);
            u8 dimension = s->r_u8();
            u8 discontinuous = current_form ? s->r_u8() : 0;
            u8 type = s->r_u8();
            std::unique_ptr<xr_vmap> vmap = xr_vmap::create(name, dimension, discontinuous, type);
            if (!vmap) {
                unexpected_path("vertex map \"%s\" has dimension %u and type %u, which no map has", name.c_str(),
                                unsigned(dimension), unsigned(type));
            }
            if (with_points)
                vmap->load(*s);
            else
                vmap->load_by_point(*s);
            m_vmaps.push_back(std::move(vmap));
        }
        check(current_form || s->eof(), "the vertex maps fill their chunk neither with nor without point indices");
    } else if ((s = r.open_chunk(mesh_chunk_vmaps_0, chunk_plain))) {
        size_t n = s->r_u32();
        check(n <= s->remaining(), "a count of %zu vertex maps runs past the chunk", n);
        m_vmaps.reserve(m_vmaps.size() + n);
        for (size_t i = 0; i != n; ++i) {
            auto vmap = std::make_unique<xr_uv_vmap>(s->read_string());
            vmap->load(*s);
            m_vmaps.push_back(std::move(vmap));
        }
    } else {
        unexpected_path("no vertex maps chunk (0x%04x, 0x%04x or 0x%04x)", unsigned(mesh_chunk_vmaps_2),
                        unsigned(mesh_chunk_vmaps_1), unsigned(mesh_chunk_vmaps_0));
    }

    check_references(r);
}

void xr_mesh::check_references(xr_reader& r) const
{
    // Every index that the mesh holds must name something of the mesh, so that no user of a
    // loaded mesh reads outside it. The chunk that holds a bad index is opened again, as the
    // place of the failure.
    std::unique_ptr<xr_reader> place;
    const size_t points = m_points.size(), faces = m_faces.size(), vmrefs = m_vmrefs.size();
    for (size_t f = 0; f != faces; ++f) {
        const xr_face& face = m_faces[f];
        for (int i = 0; i != 3; ++i) {
            if (face.v[i] >= points)
                place = r.open_chunk(mesh_chunk_faces);
            check(face.v[i] < points, "face %zu names point %u of %zu", f, unsigned(face.v[i]), points);
        }
        for (int i = 0; i != 3; ++i) {
            if (face.ref[i] >= vmrefs)
                place = r.open_chunk(mesh_chunk_faces);
            check(face.ref[i] < vmrefs, "face %zu names reference list %u of %zu", f, unsigned(face.ref[i]), vmrefs);
        }
    }

    for (size_t k = 0; k != vmrefs; ++k) {
        for (const xr_vmref_entry& entry : m_vmrefs[k]) {
            const bool map_ok = entry.vmap < m_vmaps.size();
            if (!map_ok)
                place = r.open_chunk(mesh_chunk_vmrefs);
            check(map_ok, "reference list %zu names vertex map %u of %zu", k, unsigned(entry.vmap), m_vmaps.size());
            const size_t entries = m_vmaps[entry.vmap]->size();
            if (entry.index >= entries)
                place = r.open_chunk(mesh_chunk_vmrefs);
            check(entry.index < entries, "reference list %zu names entry %u of vertex map \"%s\", which has %zu", k,
                  unsigned(entry.index), m_vmaps[entry.vmap]->name().c_str(), entries);
        }
    }

    for (const auto& surfmap : m_surfmaps) {
        for (u32 face : surfmap->faces) {
            if (face >= faces)
                place = r.open_chunk(mesh_chunk_sfaces);
            check(face < faces, "the faces of surface \"%s\" name face %u of %zu", surfmap->surface->name().c_str(),
                  unsigned(face), faces);
        }
    }

    // The maps came from whichever form the file holds.
    auto open_vmaps = [&r] {
        std::unique_ptr<xr_reader> s = r.open_chunk(mesh_chunk_vmaps_2);
        if (!s)
            s = r.open_chunk(mesh_chunk_vmaps_1);
        return s ? std::move(s) : r.open_chunk(mesh_chunk_vmaps_0);
    };
    for (const auto& vmap : m_vmaps) {
        for (u32 point : vmap->vertices()) {
            if (point >= points)
                place = open_vmaps();
            check(point < points, "vertex map \"%s\" names point %u of %zu", vmap->name().c_str(), unsigned(point),
                  points);
        }
        if (const auto* face_uv = dynamic_cast<const xr_face_uv_vmap*>(vmap.get())) {
            for (u32 face : face_uv->faces()) {
                if (face >= faces)
                    place = open_vmaps();
                check(face < faces, "vertex map \"%s\" names face %u of %zu", vmap->name().c_str(), unsigned(face),
                      faces);
            }
        }
    }
}

void xr_mesh::save(xr_writer& w) const
{
    w.write_chunk(mesh_chunk_version, &mesh_version, sizeof(mesh_version));

    w.open_chunk(mesh_chunk_mesh_name);
    w.w_string(m_name);
    w.close_chunk();

    const f32 box[6] = {m_bbox.min.x, m_bbox.min.y, m_bbox.min.z, m_bbox.max.x, m_bbox.max.y, m_bbox.max.z};
    w.write_chunk(mesh_chunk_bbox, box, sizeof(box));
    w.write_chunk(mesh_chunk_flags, &m_flags, sizeof(m_flags));
    w.write_chunk(mesh_chunk_options, m_options, sizeof(m_options));

    w.open_chunk(mesh_chunk_points);
    w.w_u32(u32(m_points.size()));
    w.w_array(m_points);
    w.close_chunk();

    // Faces and reference lists are packed into a small buffer that is written whenever it
    // fills: a big mesh is a few hundred writes instead of millions, without a copy of its
    // size in memory.
    constexpr size_t block = 64 * 1024;
    std::vector<u8> packed;
    packed.reserve(block + 64);
    auto drain = [&](bool full) {
        if (packed.size() >= (full ? block : 1)) {
            w.write_raw(packed.data(), packed.size());
            packed.clear();
        }
    };

    w.open_chunk(mesh_chunk_faces);
    w.w_u32(u32(m_faces.size()));
    // Point and reference of each corner, interleaved.
    for (const xr_face& face : m_faces) {
        u32 corners[6];
        for (int i = 0; i != 3; ++i) {
            corners[2 * i] = face.v[i];
            corners[2 * i + 1] = face.ref[i];
        }
        const size_t at = packed.size();
        packed.resize(at + sizeof corners);
        std::memcpy(packed.data() + at, corners, sizeof corners);
        drain(true);
    }
    drain(false);
    w.close_chunk();

    if (!m_sgroups.empty()) {
        w.open_chunk(mesh_chunk_sgroups);
        w.w_array(m_sgroups);
        w.close_chunk();
    }

    w.open_chunk(mesh_chunk_vmrefs);
    w.w_u32(u32(m_vmrefs.size()));
    for (const xr_vmref& vmref : m_vmrefs) {
        const size_t at = packed.size();
        packed.resize(at + 1 + size_t(vmref.count) * 8);
        u8* out = packed.data() + at;
        *out++ = u8(vmref.count);
        for (const xr_vmref_entry& entry : vmref) {
            std::memcpy(out, &entry.vmap, 4);
            std::memcpy(out + 4, &entry.index, 4);
            out += 8;
        }
        drain(true);
    }
    drain(false);
    w.close_chunk();

    // The count is a u16 in the file: a save must not end the host, so the maps behind the
    // first 65535 are left out and the log says so.
    size_t surfmap_count = m_surfmaps.size();
    if (surfmap_count > 0xffff) {
        log_message("xr_mesh: only the first 65535 of %zu surface maps of mesh %s saved", surfmap_count,
                    m_name.c_str());
        surfmap_count = 0xffff;
    }
    w.open_chunk(mesh_chunk_sfaces);
    w.w_u16(u16(surfmap_count));
    for (size_t i = 0; i != surfmap_count; ++i) {
        const auto& surfmap = m_surfmaps[i];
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
