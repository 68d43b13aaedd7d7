/*
 * Adds engine models, detail models, editable objects and motions to the host model held in
 * m_model. For a game model, import_skeleton fills a table from source bones to host bones,
 * import_ogf_mesh uses it to bind the vertices, and npc_follow_up then reworks the finished bones
 * and vertices, so these steps cannot change places. Game and detail meshes both pass
 * check_geometry before add_geometry, which indexes the buffers without testing them.
 * m_fallback_bone carries the bone for unmatched weights from the skeleton step to the meshes, and
 * a negative result stops the remaining children.
 */
#include "ms3d_ogf_import.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "ms3d_annotations.h"
#include "ms3d_host_names.h"
#include "ms3d_import_rules.h"
#include "ms3d_motion_import.h"
#include "ms3d_rotation.h"
#include "windows.h"
#include "xr_bone.h"
#include "xr_dm.h"
#include "xr_file_system.h"
#include "xr_geom_buf.h"
#include "xr_log.h"
#include "xr_matrix.h"
#include "xr_object.h"
#include "xr_ogf.h"
#include "xr_skl_motion.h"

namespace brakka {

// "Loading a ShoC character model. Convert it to CS/CoP?"
const char model_importer::npc_shoc_question[] =
    "\xc3\xf0\xf3\xe7\xe8\xec \xec\xee\xe4\xe5\xeb\xfc \xcd\xcf\xd1 \xe8\xe7 \xd2\xd7. "
    "\xca\xee\xed\xe2\xe5\xf0\xf2\xe8\xf0\xee\xe2\xe0\xf2\xfc \xe2 \xd7\xcd/\xc7\xcf?";
// "Loading a CS/CoP character model. Convert it to ShoC?"
const char model_importer::npc_cs_cop_question[] =
    "\xc3\xf0\xf3\xe7\xe8\xec \xec\xee\xe4\xe5\xeb\xfc \xcd\xcf\xd1 \xe8\xe7 \xd7\xcd/\xc7\xcf. "
    "\xca\xee\xed\xe2\xe5\xf0\xf2\xe8\xf0\xee\xe2\xe0\xf2\xfc \xe2 \xd2\xd7?";
const char model_importer::question_caption[] = "X-Ray Importer";

namespace {

// The bone counts of the two character layouts.
constexpr size_t shoc_npc_bones = 45;
constexpr size_t cs_cop_npc_bones = 47;

// The stored values of the conversions, bit for bit; none of them is the float nearest to pi or
// pi/2, and the files the game tools expect carry exactly these.
constexpr f32 root_stalker_rotation_y = -3.1415930f;  // C0490FDC
constexpr f32 bip01_position_y = 0.98f;               // 3F7AE148
constexpr f32 new_root_rotation_y = 3.1415961f;       // 40490FE9
constexpr f32 new_root_rotation_z = 1.5707980f;       // 3FC90FE9
// These asserts stop the build if an edited literal or a different rounding no longer gives the
// exact bits.
static_assert(std::bit_cast<u32>(root_stalker_rotation_y) == 0xC0490FDCu);
static_assert(std::bit_cast<u32>(bip01_position_y) == 0x3F7AE148u);
static_assert(std::bit_cast<u32>(new_root_rotation_y) == 0x40490FE9u);
static_assert(std::bit_cast<u32>(new_root_rotation_z) == 0x3FC90FE9u);

void set_position(msBone* bone, f32 x, f32 y, f32 z)
{
    const msVec3 v = {x, y, z};
    msBone_SetPosition(bone, v);
}

}  // namespace

// No separator is added after the alias path, so that path has to end with its own. Without the
// alias the result is just the texture name with ".dds".
std::string model_importer::texture_path(const std::string& texture) const
{
    std::string path;
    if (const xr_path_alias* textures = xr_file_system::instance().find_alias("$game_textures$"))
        path = textures->path;
    path += texture;
    path += ".dds";
    return path;
}

// Anything but Yes counts as a refusal, and the model is then imported unconverted.
bool model_importer::ask(const char* question)
{
    return MessageBoxA(nullptr, question, question_caption, MB_YESNO) == IDYES;
}

// The caller keeps this model, so the children's buffers stay filled; an accepted CS/CoP
// conversion still rewrites one of its bones.
int model_importer::import_ogf(xr_ogf& model)
{
    return import_ogf_model(model, false);
}

// The model is owned here until the import returns, which is what allows its buffers to be emptied
// on the way. Null gives -1.
int model_importer::import_ogf(std::unique_ptr<xr_ogf> model)
{
    return model ? import_ogf_model(*model, true) : -1;
}

int model_importer::import_ogf_model(xr_ogf& model, bool release_children)
{
    m_failure.clear();
    int result = 0;
    std::vector<int> table;
    npc_flags flags;
    // Taken before any bone is added: if the host already has 10 bones, this import's bones start
    // at index 10 and npc_follow_up searches from there.
    flags.first_new_bone = msModel_GetBoneCount(m_model);
    // The member outlives the call, and an index left from an earlier import would send unmatched
    // weights to a bone of that model.
    m_fallback_bone = -1;

    if (model.skeletal())
        result = import_skeleton(model, table, flags);
    // An empty table means no skeleton was imported; the null pointer then tells import_ogf_mesh
    // to leave the vertices unbound.
    const std::vector<int>* bones = table.empty() ? nullptr : &table;
    if (result == 0) {
        if (model.hierarchical()) {
            for (const auto& child : model.children()) {
                result = import_ogf_mesh(*child, bones);
                if (result < 0)
                    break;
                if (release_children) {
                    child->vertices().clear();
                    child->indices().clear();
                }
            }
        } else {
            result = import_ogf_mesh(model, bones);
        }
    }
    // Both steps also run after a failure, because the bones and meshes added so far stay in the
    // host model.
    npc_follow_up(flags);
    write_object_annotations(m_model, model);
    return result;
}

// The bone count only decides whether a question is asked; after a No, the model takes the plain
// path at the end. If no bone is a root, the table stays empty and the result is still 0.
int model_importer::import_skeleton(xr_ogf& model, std::vector<int>& table, npc_flags& flags)
{
    xr_bone_vec& bones = model.bones();
    const size_t n = bones.size();
    if (n == shoc_npc_bones && ask(npc_shoc_question)) {
        msBone* root = msModel_GetBoneAt(m_model, msModel_AddBone(m_model));
        msBone* bip01 = root ? msModel_GetBoneAt(m_model, msModel_AddBone(m_model)) : nullptr;
        if (root == nullptr || bip01 == nullptr)
            return -1;
        msBone_SetName(root, "root_stalker");
        set_position(root, 0, 0, 0);
        const msVec3 rotation = {0, root_stalker_rotation_y, 0};
        msBone_SetRotation(root, rotation);
        msBone_SetName(bip01, "bip01");
        msBone_SetParentName(bip01, "root_stalker");
        set_position(bip01, 0, bip01_position_y, 0);
        // Control goes on to the plain import below. The two added bones have no source bone and
        // so no table entry; npc_follow_up hangs the pelvis under bip01 once the model's own bones
        // exist.
        flags.root_added = true;
        flags.turn_vertices = true;
    } else if (n == cs_cop_npc_bones && ask(npc_cs_cop_question)) {
        // The third bone becomes the root where the second stood; the first two get no host
        // bones. Only the loaded model changes, never the file.
        xr_bone& b1 = *bones[1];
        xr_bone& b2 = *bones[2];
        b2.bind_rotate().set(0, new_root_rotation_y, new_root_rotation_z);
        b2.bind_offset() = b1.bind_offset();
        b2.parent_name().clear();
        // The import starts at b2, so entries 0 and 1 stay -1, and vertices weighted to those
        // bones go to the fallback bone.
        table.assign(n, -1);
        flags.turn_vertices = true;
        return import_bones(b2, model, table);
    }
    for (const auto& bone : bones) {
        // The return ends the search at the first root, so bones of other root trees keep -1 in
        // the table.
        if (bone->is_root()) {
            table.assign(n, -1);
            return import_bones(*bone, model, table);
        }
    }
    return 0;
}

int model_importer::import_bones(const xr_bone& start, const xr_object& model, std::vector<int>& table)
{
    return ms3d_import_bones(m_model, start, model, table, m_fallback_bone);
}

void model_importer::npc_follow_up(const npc_flags& flags)
{
    if (flags.root_added) {
        // Looked up among this import's bones, so that bones already in the host model are
        // left alone.
        int pelvis_index = -1, bip01_index = -1;
        const int count = msModel_GetBoneCount(m_model);
        for (int i = flags.first_new_bone; i < count; ++i) {
            const std::string n = ms3d_read_name<ms3d_name_size>(msBone_GetName, msModel_GetBoneAt(m_model, i));
            if (pelvis_index < 0 && n == "bip01_pelvis")
                pelvis_index = i;
            if (bip01_index < 0 && n == "bip01")
                bip01_index = i;
        }
        msBone* pelvis = msModel_GetBoneAt(m_model, pelvis_index);
        msBone* bip01 = msModel_GetBoneAt(m_model, bip01_index);
        // Unless both bones are found, the skeleton keeps the layout it was imported with.
        if (pelvis != nullptr && bip01 != nullptr) {
            msVec3 p;
            // The pelvis position is read before it is zeroed, then moves up to bip01. A pelvis at
            // (0, 0.9, 0.1) leaves bip01 there and itself at the origin of its parent, replacing
            // the height import_skeleton gave bip01.
            msBone_GetPosition(pelvis, p);
            msBone_SetParentName(pelvis, "bip01");
            set_position(pelvis, 0, 0, 0);
            msBone_SetPosition(bip01, p);
        }
    }
    if (flags.turn_vertices) {
        // Half a turn about the vertical axis, for every mesh of the model.
        const int meshes = msModel_GetMeshCount(m_model);
        for (int m = 0; m < meshes; ++m) {
            msMesh* mesh = msModel_GetMeshAt(m_model, m);
            const int vertices = msMesh_GetVertexCount(mesh);
            for (int v = 0; v < vertices; ++v) {
                msVertex* vertex = msMesh_GetVertexAt(mesh, v);
                msVec3 p;
                msVertex_GetVertex(vertex, p);
                // Changing two signs is a rotation, not a mirror: (1, 2, 3) becomes (-1, 2, -3),
                // and the triangles keep their corner order.
                p[0] = -p[0];
                p[2] = -p[2];
                msVertex_SetVertex(vertex, p);
            }
        }
    }
}

namespace {

// A triangle that names a vertex the buffer does not have, or vertices without positions, come
// from a broken file: said in the log under the mesh's name, before anything of the mesh is added.
bool check_geometry(const char* mesh_name, const xr_vbuf& vb, const xr_ibuf& ib, u32 index_count)
{
    const u32 vertex_count = vb.size();
    const u16* indices = ib.indices();
    // The largest index first, in a loop without an exit that the compiler vectorises: a large
    // model has millions of indices and no bad one.
    u16 highest = 0;
    for (u32 i = 0; i != index_count; ++i)
        highest = std::max(highest, indices[i]);
    // Runs only when the largest index is out of range, to find the first offender for the log.
    // With 100 vertices and the value 100 at i = 7, it reports triangle 7 / 3 = 2.
    for (u32 i = 0; highest >= vertex_count && i != index_count; ++i) {
        if (indices[i] >= vertex_count) {
            log_message("%s: triangle %u names vertex %u, but the mesh has %u vertices; the model file is damaged",
                        mesh_name, i / 3, unsigned(indices[i]), vertex_count);
            return false;
        }
    }
    // An empty buffer may lack positions, since add_geometry then has no vertex to read.
    if (vertex_count != 0 && !vb.has_points()) {
        log_message("%s: the vertices have no positions; the model file is damaged", mesh_name);
        return false;
    }
    return true;
}

// What of a vertex buffer goes to the host mesh besides the points.
struct geometry_parts {
    // A null pointer switches its part off. The arrays run parallel to the points, with one entry
    // per vertex.
    const xr_vector2* texcoords = nullptr;
    bool vertex_texcoords = false;  // texture coordinates on the vertices too, not only the corners
    const xr_vector3* normals = nullptr;
    // When this is set, bone_table must be set too, because add_geometry dereferences it for each
    // vertex.
    const vertex_influence* influences = nullptr;
    const std::vector<int>* bone_table = nullptr;
    int fallback_bone = -1;
};

// The checked vertices and triangles of one mesh, turned to the host's handedness.
void add_geometry(msMesh* mesh, const xr_vbuf& vb, const xr_ibuf& ib, u32 index_count, const geometry_parts& parts)
{
    // Call this only after check_geometry has passed for the same buffers and count: neither the
    // point array nor the indices are tested again here.
    const u32 vertex_count = vb.size();
    const u16* indices = ib.indices();
    const xr_vector3* points = vb.points();
    const xr_vector2* texcoords = parts.texcoords;
    const xr_vector3* normals = parts.normals;
    // Source vertex number to host vertex number, filled in the first loop and needed by the
    // triangles in the second.
    std::vector<u16> map(vertex_count);
    for (u32 i = 0; i != vertex_count; ++i) {
        const int index = msMesh_AddVertex(mesh);
        msVertex* vertex = msMesh_GetVertexAt(mesh, index);
        const msVec3 p = {points[i].x, points[i].y, -points[i].z};
        msVertex_SetVertex(vertex, p);
        if (texcoords != nullptr && parts.vertex_texcoords) {
            const msVec2 uv = {texcoords[i].x, texcoords[i].y};
            msVertex_SetTexCoords(vertex, uv);
        }
        if (parts.influences != nullptr)
            ms3d_set_vertex_bones(mesh, index, vertex, parts.influences[i], *parts.bone_table, parts.fallback_bone);
        // The host's triangles hold 16-bit vertex indices.
        map[i] = u16(index);
    }

    // Each step reads three indices, so the count must be a multiple of 3: import_ogf_mesh rounds
    // it down and import_detail refuses other counts.
    for (u32 i = 0; i != index_count; i += 3) {
        // Negating z alone mirrors the mesh and would turn its triangles inside out; reversing the
        // corners undoes that, so 4, 5, 6 becomes 6, 5, 4.
        const u16 corner[3] = {indices[i + 2], indices[i + 1], indices[i]};
        const int index = msMesh_AddTriangle(mesh);
        msTriangle* triangle = msMesh_GetTriangleAt(mesh, index);
        // The triangle needs host numbers, while corner keeps the source numbers that texcoords
        // and normals are indexed by below.
        const u16 host[3] = {map[corner[0]], map[corner[1]], map[corner[2]]};
        msTriangle_SetVertexIndices(triangle, host);
        if (texcoords == nullptr && normals == nullptr)
            continue;
        msTriangleEx* ex = msMesh_GetTriangleExAt(mesh, index);
        for (int c = 0; c != 3; ++c) {
            if (texcoords != nullptr) {
                const msVec2 uv = {texcoords[corner[c]].x, texcoords[corner[c]].y};
                msTriangleEx_SetTexCoord(ex, c, uv);
            }
            if (normals != nullptr) {
                const msVec3 nv = {normals[corner[c]].x, normals[corner[c]].y, normals[corner[c]].z};
                msTriangleEx_SetNormal(ex, c, nv);
            }
        }
    }
}

}  // namespace

int model_importer::import_ogf_mesh(const xr_ogf& source, const std::vector<int>* bone_table)
{
    m_failure.clear();
    const xr_vbuf& vb = source.vb();
    const xr_ibuf& ib = source.ib();
    // An incomplete last triangle is dropped: 10 indices become 9.
    const u32 index_count = ib.size() - ib.size() % 3;
    char name[32];
    // The mesh does not exist yet, so the current mesh count stands in for the index it would get,
    // and the log can name it. Index 3 gives "mesh03", index 120 "mesh120".
    std::snprintf(name, sizeof(name), "mesh%2.2d", msModel_GetMeshCount(m_model));
    if (!check_geometry(name, vb, ib, index_count))
        return -1;

    const int material_index = msModel_AddMaterial(m_model);
    msMaterial* material = msModel_GetMaterialAt(m_model, material_index);
    if (material == nullptr)
        return -1;
    std::snprintf(name, sizeof(name), "material%2.2d", material_index);
    msMaterial_SetName(material, name);
    msMaterial_SetDiffuseTexture(material, texture_path(source.texture()).c_str());
    msMaterial_SetComment(material, ogf_material_comment_text(source.texture(), source.shader()).c_str());

    const int mesh_index = msModel_AddMesh(m_model);
    msMesh* mesh = msModel_GetMeshAt(m_model, mesh_index);
    if (mesh == nullptr)
        return -1;
    // The buffer held the material's name in between, so the mesh name is written again, now from
    // the real index.
    std::snprintf(name, sizeof(name), "mesh%2.2d", mesh_index);
    msMesh_SetName(mesh, name);
    msMesh_SetMaterialIndex(mesh, material_index);

    geometry_parts parts;
    parts.texcoords = vb.texcoords();
    parts.vertex_texcoords = true;
    parts.normals = vb.normals();
    // Without a table the influences stay null and add_geometry skips the binding, even if the
    // buffer has weights.
    if (bone_table != nullptr) {
        parts.influences = vb.influences();
        parts.bone_table = bone_table;
        parts.fallback_bone = m_fallback_bone;
    }
    add_geometry(mesh, vb, ib, index_count, parts);
    return 0;
}

int model_importer::import_dm(const xr_dm& dm)
{
    m_failure.clear();
    return import_detail(dm.texture(), dm.vb(), dm.ib());
}

int model_importer::import_detail(const std::string& texture, const xr_vbuf& vb, const xr_ibuf& ib)
{
    const int material_index = msModel_AddMaterial(m_model);
    msMaterial* material = msModel_GetMaterialAt(m_model, material_index);
    if (material == nullptr)
        return -1;
    msMaterial_SetName(material, "default");
    msMaterial_SetDiffuseTexture(material, texture_path(texture).c_str());

    const int mesh_index = msModel_AddMesh(m_model);
    msMesh* mesh = msModel_GetMeshAt(m_model, mesh_index);
    if (mesh == nullptr)
        return -1;
    msMesh_SetName(mesh, "default");
    msMesh_SetMaterialIndex(mesh, material_index);

    const u32 vertex_count = vb.size();
    const u32 index_count = ib.size();
    // Within this limit every vertex number fits the 16-bit indices that add_geometry stores.
    if (vertex_count > max_detail_vertices) {
        log_message("the detail model has %u vertices, more than the %u it may have; split it into smaller ones",
                    vertex_count, max_detail_vertices);
        return -1;
    }
    // The index limit is three times the vertex limit, 3 * 65534 = 196602. The remainder test has
    // to come before add_geometry, which reads whole triples.
    if (index_count > max_detail_indices || index_count % 3 != 0) {
        log_message("the detail model has %u triangle indices; it may have up to %u, three per triangle; split it "
                    "into smaller ones",
                    index_count, max_detail_indices);
        return -1;
    }
    if (!check_geometry("default", vb, ib, index_count))
        return -1;

    // A detail model carries its texture coordinates on the corners only, and no normals or weights.
    geometry_parts parts;
    parts.texcoords = vb.texcoords();
    add_geometry(mesh, vb, ib, index_count, parts);
    return 0;
}

int model_importer::import_surface(const xr_surface& surface)
{
    m_failure.clear();
    return ms3d_import_surface(m_model, surface);
}

int model_importer::import_object(const xr_object& object)
{
    m_failure.clear();
    int result = 0;
    for (const auto& surface : object.surfaces()) {
        result = import_surface(*surface);
        if (result < 0)
            break;
    }
    // Only the surface groups carry over, as empty meshes: the object's geometry stays behind.
    for (const auto& mesh : object.meshes()) {
        // Two meshes with three and two surface groups add five empty host meshes.
        for (size_t i = 0; i != mesh->surfmaps().size(); ++i) {
            if (msModel_GetMeshAt(m_model, msModel_AddMesh(m_model)) == nullptr)
                return -1;
        }
    }
    return object.meshes().empty() ? result : 0;
}

// Works in two phases: all keys are first sampled into a local list, and the host gets them only
// if that succeeded. On failure the sampler is given m_failure to hold the reason.
int model_importer::import_skl(const xr_skl_motion& motion)
{
    m_failure.clear();
    ms3d_motion_keys keys;
    if (ms3d_sample_motion(m_model, motion, keys, m_failure) < 0)
        return -1;
    ms3d_add_motion_keys(m_model, keys);
    return 0;
}

}  // namespace brakka
