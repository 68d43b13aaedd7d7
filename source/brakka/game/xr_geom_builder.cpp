#include "xr_geom_builder.h"

#include <algorithm>
#include <vector>

#include "xr_geom_buf.h"
#include "xr_log.h"

namespace brakka {

u16 geometry_key_flags(const xr_vbuf& vb)
{
    u16 flags = xr_mesh_builder::key_flag_default;
    if (vb.signature() & xr_vbuf::s_texcoords2)
        flags |= xr_mesh_builder::key_flag_second_texcoords;
    return flags;
}

void push_geometry(xr_mesh_builder& builder, const xr_vbuf& vb, const xr_ibuf& ib,
                   const xr_mesh_builder::b_face& face_template)
{
    const u32 size = vb.size();
    const u32 signature = builder.signature();
    if (!vb.has_points() || ib.size() < 3)
        return;
    // The loaders do not compare indices with the vertex count: a triangle past the vertices
    // is dropped here, with a word, rather than read out of bounds.
    const u32 index_count = ib.size() - ib.size() % 3;
    std::vector<u16> kept;
    const u16* indices = ib.indices();
    u32 dropped = 0;
    for (u32 i = 0; i != index_count; i += 3)
        dropped += !(ib[i] < size && ib[i + 1] < size && ib[i + 2] < size);
    if (dropped != 0) {
        kept.clear();
        for (u32 i = 0; i != index_count; i += 3) {
            if (ib[i] < size && ib[i + 1] < size && ib[i + 2] < size)
                kept.insert(kept.end(), indices + i, indices + i + 3);
        }
        log_message("to_editable: %u triangles name vertices past the %u of their buffer; they are left out", dropped,
                    size);
        indices = kept.data();
    }
    const size_t used = dropped != 0 ? kept.size() : index_count;

    std::vector<xr_vector2> texcoords;
    const xr_vector2* uv = vb.texcoords();
    if ((signature & mesh_vb_texcoords) && uv == nullptr) {
        texcoords.assign(size, xr_vector2{0, 0});
        uv = texcoords.data();
    }
    // The buffer's influences go as they are when each has a count the record holds (the
    // usual case: the entries past the count are never read); otherwise, or with none, a
    // copy with the counts capped, or empty influences.
    std::vector<xr_mesh_influence> influences;
    const vertex_influence* in = vb.influences();
    const xr_mesh_influence* pushed = nullptr;
    if (signature & mesh_vb_influences) {
        const bool as_they_are = in != nullptr && std::all_of(in, in + size, [](const vertex_influence& v) {
                                     return v.count <= vertex_influence::max_entries;
                                 });
        if (as_they_are) {
            pushed = in;
        } else {
            influences.resize(size);
            for (u32 i = 0; in != nullptr && i != size; ++i) {
                const u32 n = in[i].count < vertex_influence::max_entries ? in[i].count : vertex_influence::max_entries;
                for (u32 k = 0; k != n; ++k)
                    influences[i].add(in[i].entries[k].bone, in[i].entries[k].weight);
            }
            pushed = influences.data();
        }
    }
    builder.push(vb.points(), vb.normals(), uv, pushed, size, indices, used, face_template);
}

}  // namespace brakka
