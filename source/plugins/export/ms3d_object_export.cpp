// The host model as an editable object: bones, one welded mesh, surfaces from the materials,
// and the engine data that travels in the host comments.
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "ms3d_annotations.h"
#include "ms3d_export.h"
#include "ms3d_host_names.h"
#include "ms3d_rotation.h"
#include "xr_log.h"
#include "xr_parallel.h"

namespace brakka {

namespace {

u32 low31(int value)
{
    return u32(value) & 0x7fffffffu;
}

}  // namespace

ms3d_surface_factory::~ms3d_surface_factory() = default;

std::unique_ptr<xr_surface> ms3d_surface_factory::create_surface(xr_surface_key key) const
{
    const bool skeletal = msModel_GetBoneCount(m_model) > 0;
    auto surface = std::make_unique<xr_surface>(skeletal);
    if ((key >> 48) & xr_mesh_builder::key_flag_two_sided)
        surface->flags() = xr_surface::sf_two_sided;
    // Meshes without a material (index 0x7fff) take the first material.
    msMaterial* material = msModel_GetMaterialAt(m_model, int(key & 0xffff));
    if (material == nullptr)
        material = msModel_GetMaterialAt(m_model, 0);
    if (material == nullptr)
        return surface;
    std::string texture = ms3d_read_name<256>(msMaterial_GetDiffuseTexture, material);
    static const char prefix[] = "textures\\";
    const size_t at = texture.find(prefix);
    if (at != std::string::npos)
        texture.erase(0, at + sizeof(prefix) - 1);
    surface->texture() = texture;
    read_material_comment(host_comment(material), skeletal).apply(*surface);
    return surface;
}

ms3d_mesh_builder::ms3d_mesh_builder() = default;

ms3d_mesh_builder::~ms3d_mesh_builder() = default;

int ms3d_mesh_builder::build(msModel* model, bool with_bones)
{
    const int meshes = msModel_GetMeshCount(model);
    if (meshes <= 0)
        return -1;
    u64 vertices = 0, normals = 0, triangles = 0;
    for (int i = 0; i != meshes; ++i) {
        msMesh* mesh = msModel_GetMeshAt(model, i);
        if (mesh == nullptr)
            return -1;
        vertices += low31(msMesh_GetVertexCount(mesh));
        normals += low31(msMesh_GetVertexNormalCount(mesh));
        triangles += low31(msMesh_GetTriangleCount(mesh));
    }
    // Said in words, since the dialog's fallback lines alone do not tell why.
    if (vertices == 0 || triangles == 0) {
        log_message("the model has no %s: there is no geometry to export as an object",
                    vertices == 0 ? "vertices" : "triangles");
        return -1;
    }
    if (normals == 0) {
        log_message("the model has no vertex normals (a detail model brings none): give its meshes normals "
                    "to export it as an object");
        return -1;
    }
    // Indices are u32 here; a model past that cannot be one mesh.
    if (vertices > 0xfffffff0u || normals > 0xfffffff0u)
        return -1;

    m_vb.signature = mesh_vb_points | mesh_vb_normals | mesh_vb_texcoords | (with_bones ? u32(mesh_vb_influences) : 0u);
    // Room for the totals; the arrays grow as the meshes are gathered, each place written once.
    m_positions.reserve(size_t(vertices));
    m_uvs.reserve(size_t(vertices));
    if (with_bones)
        m_vertex_influences.reserve(size_t(vertices));
    m_vertex_normals.reserve(size_t(normals));
    m_vertices.reserve(size_t(vertices));
    m_normal_list.reserve(size_t(normals));
    m_faces_b.reserve(size_t(triangles));

    u32 vertex_base = 0, normal_base = 0;
    for (int i = 0; i != meshes; ++i) {
        if (gather(msModel_GetMeshAt(model, i), with_bones, vertex_base, normal_base) != 0)
            return -1;
    }

    {
        // Without a -0 among them, equal texture coordinates are the same bits, and which of
        // them the welding keeps cannot show: they are welded in vertex order, read straight
        // through, instead of in the points' sorted order that m_vertices is left in.
        std::vector<u32> in_order;
        if (!has_negative_zero(m_uvs)) {
            in_order.resize(m_vertices.size());
            for (size_t i = 0; i != in_order.size(); ++i)
                in_order[i] = u32(i);
        }
        const bool straight = !in_order.empty() && in_order == m_vertices;
        // The normals have a list of their own, and the texture coordinates one in vertex order
        // when straight: those weldings run beside the points'. The arrays are freed, not only
        // emptied (assigning {} keeps the capacity), as soon as their welding is done: the face
        // groups and the edge records that follow take this memory.
        std::vector<u32> points, texcoords, normals;
        auto weld_texcoords = [&] {
            texcoords = texcoord_table(m_uvs, straight ? in_order : m_vertices);
            std::vector<u32>().swap(in_order);
            std::vector<xr_vector2>().swap(m_uvs);
        };
        run_jobs({[&] {
                      points = point_table(m_positions, with_bones ? &m_vertex_influences : nullptr, m_vertices);
                      // Otherwise the texture coordinates take the order the points leave.
                      if (!straight)
                          weld_texcoords();
                      std::vector<u32>().swap(m_vertices);
                      std::vector<xr_vector3>().swap(m_positions);
                      std::vector<xr_mesh_influence>().swap(m_vertex_influences);
                  },
                  [&] {
                      normals = normal_table(m_vertex_normals, m_normal_list);
                      std::vector<u32>().swap(m_normal_list);
                      std::vector<xr_vector3>().swap(m_vertex_normals);
                  },
                  [&] {
                      if (straight)
                          weld_texcoords();
                  }});
        rewrite_faces(&points, &normals, &texcoords);
    }

    remove_duplicate_faces();
    merge_two_sided_faces(0.001f);
    return 0;
}

int ms3d_mesh_builder::gather(msMesh* mesh, bool with_bones, u32& vertex_base, u32& normal_base)
{
    const u32 vertex_count = low31(msMesh_GetVertexCount(mesh));
    const u32 normal_count = low31(msMesh_GetVertexNormalCount(mesh));
    const u32 triangle_count = low31(msMesh_GetTriangleCount(mesh));
    const int material = msMesh_GetMaterialIndex(mesh);
    b_face face;
    face.surface = b_face::make_key(u16(u32(material) & 0x7fffu), 0xffff, 0xffff, key_flag_default);
    face.sgroup = -1;
    face.tag = 0;

    // The vertices go to their places first, so that the triangles test positions there; they
    // count as gathered only when a triangle makes a face (otherwise they are dropped again, the
    // bases stay and the next mesh takes the same places).
    check(m_positions.size() == vertex_base && m_vertex_normals.size() == normal_base);
    for (u32 i = 0; i != vertex_count; ++i) {
        msVertex* vertex = msMesh_GetVertexAt(mesh, int(i));
        if (vertex == nullptr)
            return -1;
        msVec3 position;
        msVec2 uv;
        msVertex_GetVertex(vertex, position);
        msVertex_GetTexCoords(vertex, uv);
        m_positions.push_back({position[0], position[1], -position[2]});
        m_uvs.push_back({uv[0], uv[1]});
        if (with_bones) {
            xr_mesh_influence influence;
            const int bone = msVertex_GetBoneIndex(vertex);
            influence.add(bone < 0 ? 0 : u32(bone), 1.f);
            msVertexEx* ex = msMesh_GetVertexExAt(mesh, int(i));
            if (ex != nullptr) {
                const int extra0 = msVertexEx_GetBoneIndices(ex, 0);
                const int extra1 = msVertexEx_GetBoneIndices(ex, 1);
                const int extra2 = msVertexEx_GetBoneIndices(ex, 2);
                const int w0 = msVertexEx_GetBoneWeights(ex, 0);
                const int w1 = msVertexEx_GetBoneWeights(ex, 1);
                const int w2 = msVertexEx_GetBoneWeights(ex, 2);
                if (extra0 >= 0) {
                    influence.entries[0].weight = f32(w0) / 100.f;
                    influence.add(u32(extra0), f32(w1) / 100.f);
                }
                if (extra1 >= 0)
                    influence.add(u32(extra1), f32(w2) / 100.f);
                if (extra2 >= 0)
                    influence.add(u32(extra2), f32(100 - w0 - w1 - w2) / 100.f);
            }
            influence.sort_by_weight();
            m_vertex_influences.push_back(influence);
        }
    }

    const size_t faces_before = m_faces_b.size();
    for (u32 t = triangle_count; t-- != 0;) {
        msTriangle* triangle = msMesh_GetTriangleAt(mesh, int(t));
        if (triangle == nullptr)
            return -1;
        u16 v[3], n[3];
        msTriangle_GetVertexIndices(triangle, v);
        msTriangle_GetNormalIndices(triangle, n);
        for (int k = 0; k != 3; ++k) {
            if (v[k] >= vertex_count || n[k] >= normal_count) {
                log_message("triangle %u of a mesh names a vertex or normal the mesh lacks", t);
                return -1;
            }
        }
        // Mirroring z changes no equality of positions.
        const xr_vector3* p = m_positions.data() + vertex_base;
        if (same_position(p[v[0]], p[v[1]]) || same_position(p[v[0]], p[v[2]]) || same_position(p[v[1]], p[v[2]]))
            continue;
        for (int k = 0; k != 3; ++k) {
            face.v[k] = face.tc[k] = vertex_base + v[2 - k];
            face.n[k] = normal_base + n[2 - k];
        }
        m_faces_b.push_back(face);
    }
    if (m_faces_b.size() == faces_before) {
        m_positions.resize(vertex_base);
        m_uvs.resize(vertex_base);
        if (with_bones)
            m_vertex_influences.resize(vertex_base);
        return 0;
    }

    for (u32 i = 0; i != vertex_count; ++i)
        m_vertices.push_back(vertex_base + i);
    vertex_base += vertex_count;

    for (u32 j = 0; j != normal_count; ++j) {
        msVec3 normal;
        msMesh_GetVertexNormalAt(mesh, int(j), normal);
        m_vertex_normals.push_back({normal[0], normal[1], normal[2]});
        m_normal_list.push_back(normal_base + j);
    }
    normal_base += normal_count;
    return 0;
}

int model_exporter::export_object(const char* path)
{
    if (msModel_GetMeshCount(m_model) <= 0 || msModel_GetMaterialCount(m_model) <= 0) {
        log_message("the model has no %s: there is nothing to export as an object",
                    msModel_GetMeshCount(m_model) <= 0 ? "meshes" : "materials");
        return -1;
    }
    ms3d_surface_factory factory(m_model);
    auto object = std::make_unique<xr_object>(&factory);

    const int bones = msModel_GetBoneCount(m_model);
    for (int i = 0; i < bones; ++i) {
        msBone* host_bone = msModel_GetBoneAt(m_model, i);
        if (host_bone == nullptr)
            return -1;
        auto bone = std::make_unique<xr_bone>();
        bone->name() = ms3d_read_name<ms3d_name_size>(msBone_GetName, host_bone);
        bone->vmap_name() = bone->name();
        bone->parent_name() = ms3d_read_name<ms3d_name_size>(msBone_GetParentName, host_bone);
        msVec3 position, rotation;
        msBone_GetPosition(host_bone, position);
        msBone_GetRotation(host_bone, rotation);
        const bone_pose pose =
            engine_pose_from_host({rotation[0], rotation[1], rotation[2]}, {position[0], position[1], position[2]});
        bone->bind_rotate() = pose.rotation;
        bone->bind_offset() = pose.position;
        if (std::optional<std::string> gamemtl = bone_gamemtl_from_comment(host_comment(host_bone)))
            bone->gamemtl() = *gamemtl;
        object->bones().push_back(std::move(bone));
    }

    if (std::optional<std::string> refs = motion_refs_from_comment(host_comment(msModel_GetMeshAt(m_model, 0))))
        object->motion_refs() = *refs;

    if (bones > 0) {
        object->flags() = object_flag_skeletal;
        object->partitions().push_back(std::make_unique<xr_partition>(object->bones()));
    }

    auto builder = std::make_unique<ms3d_mesh_builder>();
    if (builder->build(m_model, bones > 0) != 0)
        return -1;
    xr_mesh_builder::commit(std::move(builder), *object);
    object->name_meshes();

    if (std::optional<std::string> user_data = user_data_from_comment(host_comment(m_model)))
        object->user_data() = *user_data;

    object->make_standard_partitions();
    return object->save_object(path) ? 0 : -1;
}

}  // namespace brakka
