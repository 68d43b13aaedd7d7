/*
 * Loads a detail model from a flat file and turns it into an editable mesh. Loading by path opens
 * a reader and passes it to load_file, which runs the raising load under a guard and restores the
 * defaults if that fails. to_editable works from the loaded buffers, and create_surface dresses a
 * surface in the model's current texture and shader.
 */
#include "xr_dm.h"

#include "xr_file_system.h"
#include "xr_geom_builder.h"
#include "xr_log.h"
#include "xr_mesh_builder.h"
#include "xr_reader.h"
#include "xr_surface.h"

namespace brakka {

namespace {

constexpr u16 key_flag_two_sided = 0x08;

u16 key_flags(xr_surface_key key)
{
    // The flags are the top 16 bits of the key: 0x0008 there marks the surface as two-sided.
    return u16(key >> 48);
}

}  // namespace

xr_dm::xr_dm() = default;

xr_dm::~xr_dm() = default;

std::unique_ptr<xr_surface> xr_dm::create_surface(xr_surface_key key) const
{
    auto surface = std::make_unique<xr_surface>(false);
    surface->texture() = m_texture;
    surface->eshader() = m_shader;
    if (key_flags(key) & key_flag_two_sided)
        surface->flags() = 1;
    return surface;
}

void xr_dm::to_editable()
{
    auto builder = std::make_unique<xr_mesh_builder>();
    builder->prepare(mesh_vb_points | mesh_vb_texcoords, m_vertices.size(), m_indices.size());
    xr_mesh_builder::b_face face;
    face.surface = xr_mesh_builder::b_face::make_key(0, 0, 0xffff, geometry_key_flags(m_vertices));
    push_geometry(*builder, m_vertices, m_indices, face);
    builder->remove_duplicate_vertices();
    builder->remove_duplicate_faces();
    builder->merge_two_sided_faces(1e-6f);
    // The builder is given away here, so all merging has to come before this call.
    xr_mesh* mesh = &xr_mesh_builder::commit(std::move(builder), *this);
    mesh->name() = "detailShape";
    name_surfaces();
}

bool xr_dm::load(const char* path)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path);
    if (!r)
        return false;
    return load_file(*r);
}

bool xr_dm::load_file(xr_reader& r)
{
    bool ok = xr_guarded_load([&] {
        load(r);
        return true;
    });
    if (!ok)
        reset_fields();
    return ok;
}

void xr_dm::load(xr_reader& r)
{
    r.read_string(m_shader);
    r.read_string(m_texture);
    m_dm_flags = r.r_u32();
    m_min_scale = r.r_float();
    m_max_scale = r.r_float();
    u32 vertex_count = r.r_u32();
    u32 index_count = r.r_u32();

    // Both counts must fit in what the file has left before either array is allocated, so a
    // file cut anywhere inside its geometry fails here.
    size_t left = r.remaining();
    // Dividing avoids the overflow a product could have. With 100 bytes left, 5 vertices pass and
    // 6 do not; 4 vertices leave 20 bytes, room for 10 indices.
    check(vertex_count <= left / vertex_size_dm, "%u vertices of %u bytes where %zu bytes are left", vertex_count,
          unsigned(vertex_size_dm), left);
    left -= size_t(vertex_count) * vertex_size_dm;
    check(index_count <= left / sizeof(u16), "%u indices where %zu bytes are left after the vertices", index_count,
          left);

    m_vertices.read_dm_vertices(r, vertex_count);
    m_indices.read_indices(r, index_count);
}

void xr_dm::reset_fields()
{
    m_shader.clear();
    m_texture.clear();
    m_dm_flags = 0;
    m_min_scale = default_min_scale;
    m_max_scale = default_max_scale;
    m_vertices.clear();
    m_indices.clear();
}

}  // namespace brakka
