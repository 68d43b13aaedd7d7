/*
 * Converts an editable object into host meshes, materials and bones. Each mesh is first turned
 * into a prepared_mesh holding its texture coordinates, bone weights and normals, and bad indices
 * found in its vertex maps end the import before the host model changes. Surfaces and bones
 * follow, then the faces of each surface map, which a mesh_part collects into one or more host
 * meshes. Going from engine to host space negates z and reverses the corner order, so positions,
 * normals and per-corner data must all go through the same conversion.
 */
#include "object_import.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "ms3d_annotations.h"
#include "ms3d_import_rules.h"
#include "xr_bone.h"
#include "xr_geom_buf.h"
#include "xr_mesh.h"
#include "xr_object.h"
#include "xr_surface.h"
#include "xr_vmap.h"

namespace brakka::host {

namespace {

// What the host triangle's 16-bit vertex and normal indices can name in one mesh.
constexpr size_t addressable = 65536;
// Marks a flat face. It also fills the low half of a flat face's normal key, so it must not be
// used as a real group number.
constexpr u32 no_group = 0xFFFFFFFFu;

struct weight_entry {
    u32 bone;
    f32 weight;
};

// Everything of one editable mesh that is checked before the host model is touched.
struct prepared_mesh {
    // Kept in engine corner order: corner c of face f is at f * 3 + c, so host code has to map its
    // corner through engine_corner first.
    std::vector<xr_vector2> corner_uvs;        // three per face
    std::vector<vertex_influence> influences;  // one per point; empty without weights
    // Unit normals in host space, indexed by face; zero for a face without area.
    std::vector<std::array<f64, 3>> face_normals;
    std::unordered_map<u64, std::array<f64, 3>> smooth_normals;  // (point, group): sum, then unit
};

std::array<f64, 3> host_point(const xr_vector3& p)
{
    // Negating z mirrors the model between the two coordinate systems. The work is done in double
    // precision and narrowed only when a normal is stored.
    return {f64(p.x), f64(p.y), -f64(p.z)};
}

std::array<f64, 3> unit(const std::array<f64, 3>& v)
{
    const f64 length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A face without area has no direction, and dividing by its length would give infinities or
    // NaN. A zero vector adds nothing when it is summed into a smooth normal.
    if (!std::isfinite(length) || length < 1e-30)
        return {0, 0, 0};
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Host corner i is the engine corner 2 - i.
constexpr int engine_corner(int host_corner)
{
    // Mirroring one axis flips the winding of a triangle; taking the corners as 2, 1, 0 flips it
    // back, so the face still points outward.
    return 2 - host_corner;
}

u32 face_group(const xr_mesh& mesh, size_t face)
{
    // The group list may be shorter than the face list, and a face past its end counts as flat.
    return face < mesh.sgroups().size() ? mesh.sgroups()[face] : no_group;
}

u64 smooth_key(u32 point, u32 group)
{
    // Point in the high half, group in the low half: point 5 in group 2 gives 0x0000000500000002,
    // so one point has a separate normal for each group it takes part in.
    return (u64(point) << 32) | group;
}

// The key of a corner's normal: (point, group) where the face is smoothed, the face alone
// where it is flat (no group leaves the low half all ones, which no group key has).
u64 normal_key(const xr_mesh& mesh, u32 face, u32 point)
{
    const u32 group = face_group(mesh, face);
    // For a flat face the high half holds the face number instead of the point, so its three
    // corners share one normal and no other face uses it.
    return group == no_group ? smooth_key(face, no_group) : smooth_key(point, group);
}

std::string mesh_label(const xr_mesh& mesh, size_t index)
{
    return "mesh " + std::to_string(index) + " \"" + mesh.name() + "\"";
}

// Fills corner_uvs with one pair per face corner. A corner may refer to several vertex maps: the
// texture map named by the face's surface is preferred, and otherwise the first texture map is
// used. Fails with a reason when an index points outside its list.
bool prepare_uvs(const xr_mesh& mesh, size_t mesh_index, prepared_mesh& out, std::string& reason)
{
    // The surface of each face picks its texture map by name.
    std::vector<const xr_surface*> surface_of(mesh.faces().size(), nullptr);
    for (const auto& map : mesh.surfmaps())
        for (u32 f : map->faces)
            if (f < surface_of.size())
                surface_of[f] = map->surface;
    // Corners that refer to no texture map keep these zero coordinates.
    out.corner_uvs.assign(mesh.faces().size() * 3, xr_vector2{0, 0});
    for (size_t f = 0; f != mesh.faces().size(); ++f) {
        const xr_face& face = mesh.faces()[f];
        for (int c = 0; c != 3; ++c) {
            const xr_vmref& ref = mesh.vmrefs()[face.ref[c]];
            const xr_uv_vmap* chosen = nullptr;
            u32 entry = 0;
            for (const xr_vmref_entry& e : ref) {
                if (e.vmap >= mesh.vmaps().size()) {
                    reason = mesh_label(mesh, mesh_index) + ": face " + std::to_string(f) + " names vertex map " +
                             std::to_string(e.vmap) + " of " + std::to_string(mesh.vmaps().size());
                    return false;
                }
                const auto* uv = dynamic_cast<const xr_uv_vmap*>(mesh.vmaps()[e.vmap].get());
                // Entries for other kinds of map, such as weights, may be mixed in with the
                // texture maps and are passed over.
                if (uv == nullptr)
                    continue;
                if (e.index >= uv->uvs().size()) {
                    reason = mesh_label(mesh, mesh_index) + ": face " + std::to_string(f) +
                             " names texture coordinates " + std::to_string(e.index) + " of " +
                             std::to_string(uv->uvs().size()) + " in map \"" + uv->name() + "\"";
                    return false;
                }
                const bool named = surface_of[f] != nullptr && uv->name() == surface_of[f]->vmap();
                // The first texture map is taken provisionally and a later one replaces it only if
                // it bears the surface's map name. With maps "A" then "B" and a surface naming
                // "B", A is chosen first and B then takes over.
                if (chosen == nullptr || named) {
                    chosen = uv;
                    entry = e.index;
                }
                if (named)
                    break;
            }
            if (chosen != nullptr)
                out.corner_uvs[f * 3 + size_t(c)] = chosen->uvs()[entry];
        }
    }
    return true;
}

// Gathers the weights of each point from all the mesh's weight maps, then keeps the strongest ones
// in the form the host holds. The bone numbers stored are positions in object.bones(), which are
// translated to host bones later through the table.
bool prepare_weights(const xr_object& object, const xr_mesh& mesh, size_t mesh_index, prepared_mesh& out,
                     std::string& reason)
{
    if (object.bones().empty())
        return true;
    // A weight map bears its bone's weight-map name (the bone's name when the bone has none).
    std::unordered_map<std::string, u32> bone_of_map;
    // Runs backwards so that, where several bones share a name, the last write and therefore the
    // winner is the first of them.
    for (size_t i = object.bones().size(); i-- != 0;) {
        bone_of_map[object.bones()[i]->name()] = u32(i);
    }
    // A second pass, after all the plain names, lets a weight-map name take precedence over
    // another bone's own name. Putting both into one loop would make the result depend on bone
    // order.
    for (size_t i = object.bones().size(); i-- != 0;) {
        const std::string& vmap_name = object.bones()[i]->vmap_name();
        if (!vmap_name.empty())
            bone_of_map[vmap_name] = u32(i);
    }
    std::vector<std::vector<weight_entry>> entries;
    for (const auto& vmap : mesh.vmaps()) {
        const auto* weights = dynamic_cast<const xr_weight_vmap*>(vmap.get());
        if (weights == nullptr)
            continue;
        auto bone = bone_of_map.find(weights->name());
        // A weight map that matches no bone is ignored rather than treated as an error.
        if (bone == bone_of_map.end())
            continue;
        // The point list and the weight list are read in step, so only the part that both cover is
        // used.
        const size_t n = std::min(weights->vertices().size(), weights->weights().size());
        for (size_t i = 0; i != n; ++i) {
            const u32 point = weights->vertices()[i];
            if (point >= mesh.points().size()) {
                reason = mesh_label(mesh, mesh_index) + ": weight map \"" + weights->name() + "\" names point " +
                         std::to_string(point) + " of " + std::to_string(mesh.points().size());
                return false;
            }
            const f32 w = weights->weights()[i];
            // Written as a negation so that NaN is dropped along with zero and negative weights.
            if (!(w > 0))
                continue;
            // Sized on the first usable weight, so that an empty list afterwards means the mesh
            // has none and influences can stay empty.
            if (entries.empty())
                entries.resize(mesh.points().size());
            entries[point].push_back({bone->second, w});
        }
    }
    if (entries.empty())
        return true;
    out.influences.assign(mesh.points().size(), vertex_influence{});
    for (size_t p = 0; p != entries.size(); ++p) {
        std::vector<weight_entry>& list = entries[p];
        // Heaviest first, so the cut below drops the weakest. The stable sort keeps equal weights
        // in map order, which makes the choice repeatable.
        std::stable_sort(list.begin(), list.end(),
                         [](const weight_entry& a, const weight_entry& b) { return a.weight > b.weight; });
        vertex_influence& in = out.influences[p];
        const size_t kept = std::min<size_t>(list.size(), vertex_influence::max_entries);
        // The host holds four bones: what the others carried is shared out among them.
        f32 sum = 0;
        for (size_t i = 0; i != kept; ++i)
            sum += list[i].weight;
        for (size_t i = 0; i != kept; ++i) {
            in.entries[i].bone = list[i].bone;
            // Weights are rescaled only when some were dropped. For 0.4, 0.2, 0.2, 0.1 and 0.1 the
            // first four add up to 0.9, so the first becomes about 0.44 and the four add up to 1.
            // With four or fewer they are stored unchanged.
            in.entries[i].weight = list.size() > kept ? list[i].weight / sum : list[i].weight;
        }
        in.count = u32(kept);
    }
    return true;
}

// Computes the face normals and, for each point and group, the normalized sum of the normals of
// the faces that meet there. The sums cover the whole mesh, so shading stays smooth where surfaces
// meet or where a host mesh is split.
void prepare_normals(const xr_mesh& mesh, prepared_mesh& out)
{
    out.face_normals.resize(mesh.faces().size());
    for (size_t f = 0; f != mesh.faces().size(); ++f) {
        const xr_face& face = mesh.faces()[f];
        std::array<std::array<f64, 3>, 3> p;
        for (int c = 0; c != 3; ++c)
            p[size_t(c)] = host_point(mesh.points()[face.v[engine_corner(c)]]);
        const std::array<f64, 3> e1 = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const std::array<f64, 3> e2 = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        // The cross product of two edges in host corner order. Engine corners (0,0,0), (1,0,0),
        // (0,1,0) become (0,1,0), (1,0,0), (0,0,0), with edges (1,-1,0) and (0,-1,0), which gives
        // (0,0,-1): the engine normal (0,0,1) with z negated.
        out.face_normals[f] =
            unit({e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]});
        const u32 group = face_group(mesh, f);
        if (group == no_group)
            continue;
        for (int c = 0; c != 3; ++c) {
            // The map creates a zeroed sum on first use. Unit normals are added, so a large face
            // counts no more than a small one.
            std::array<f64, 3>& sum = out.smooth_normals[smooth_key(face.v[c], group)];
            for (int i = 0; i != 3; ++i)
                sum[size_t(i)] += out.face_normals[f][size_t(i)];
        }
    }
    // Normalizing has to wait until all faces are summed; faces facing (1,0,0) and (0,0,1) then
    // give about (0.71,0,0.71).
    for (auto& entry : out.smooth_normals)
        entry.second = unit(entry.second);
}

// A corner's vertex: its point with its texture coordinates, bit for bit.
struct vertex_id {
    // Comparing the bits of the coordinates makes equality exact, so 0.0 and -0.0 give two
    // vertices, and a NaN still matches itself and cannot make a new vertex at each lookup.
    u32 point, u, v;
    bool operator==(const vertex_id&) const = default;
};

struct vertex_id_hash {
    size_t operator()(const vertex_id& id) const
    {
        // Mixes all three fields into one 64-bit value. Two vertices with the same hash are still
        // told apart by operator==, so a collision costs only time.
        return std::hash<u64>()((u64(id.point) << 32 | id.u) ^ (u64(id.v) * 0x9E3779B97F4A7C15ull));
    }
};

vertex_id vertex_of(u32 point, const xr_vector2& uv)
{
    return {point, std::bit_cast<u32>(uv.x), std::bit_cast<u32>(uv.y)};
}

// The vertices and normals of one host mesh in the making.
class mesh_part {
public:
    mesh_part(model& m, int material, std::string name) : m_model(m), m_material(material), m_name(std::move(name)) {}

    // The host mesh that takes a face with these corners, begun anew when the one in the making
    // could not name them all.
    msMesh* mesh_for(const std::array<vertex_id, 3>& vertices, const std::array<u64, 3>& normals)
    {
        // Counts what the face would add. A key that occurs twice in the face is counted twice, so
        // a new mesh may begin slightly early but never too late.
        size_t new_vertices = 0, new_normals = 0;
        for (int c = 0; c != 3; ++c) {
            new_vertices += !m_vertices.contains(vertices[size_t(c)]);
            new_normals += !m_normals.contains(normals[size_t(c)]);
        }
        // A triangle's corners must all lie in one mesh, so the room is checked for the whole face
        // before any corner is added. With 65534 vertices present, three new ones would make
        // 65537, and a new mesh begins. Call this before vertex() and normal() for each face.
        if (m_mesh == nullptr || m_vertices.size() + new_vertices > addressable ||
            m_normals.size() + new_normals > addressable)
            begin();
        return m_mesh;
    }

    // The host vertex of a key, made by make on first use.
    template <typename make_vertex> u16 vertex(const vertex_id& key, make_vertex make)
    {
        // One lookup both finds and reserves the entry, and the real index replaces the 0 once the
        // vertex exists. It fits in 16 bits because mesh_for has already made room for it.
        auto [it, added] = m_vertices.try_emplace(key, 0);
        if (added)
            it->second = u16(make(m_mesh));
        return it->second;
    }

    u16 normal(u64 key, const std::array<f64, 3>& value)
    {
        // The value is used only when the key is new, so callers must pass the same normal for the
        // same key.
        auto [it, added] = m_normals.try_emplace(key, 0);
        if (added) {
            const int index = msMesh_AddVertexNormal(m_mesh);
            const msVec3 n = {f32(value[0]), f32(value[1]), f32(value[2])};
            msMesh_SetVertexNormalAt(m_mesh, index, n);
            it->second = u16(index);
        }
        return it->second;
    }

private:
    void begin()
    {
        m_mesh = msModel_GetMeshAt(to_handle(&m_model), msModel_AddMesh(to_handle(&m_model)));
        ++m_parts;
        // The first mesh keeps the plain name and later ones are numbered from 2: "body",
        // "body_2", "body_3".
        const std::string name = m_parts == 1 ? m_name : m_name + "_" + std::to_string(m_parts);
        msMesh_SetName(m_mesh, name.c_str());
        msMesh_SetMaterialIndex(m_mesh, m_material);
        // Indices are local to a host mesh, so the old entries would point at the wrong vertices
        // in the new one.
        m_vertices.clear();
        m_normals.clear();
    }

    model& m_model;
    int m_material;
    std::string m_name;
    msMesh* m_mesh = nullptr;
    int m_parts = 0;
    std::unordered_map<vertex_id, u16, vertex_id_hash> m_vertices;
    std::unordered_map<u64, u16> m_normals;
};

}  // namespace

bool import_object_in_full(model& m, const xr_object& object, std::string& reason)
{
    // All meshes are prepared before anything is added to m, so a failure in the last mesh still
    // leaves the model as it was.
    std::vector<prepared_mesh> prepared(object.meshes().size());
    for (size_t i = 0; i != object.meshes().size(); ++i) {
        const xr_mesh& mesh = *object.meshes()[i];
        if (!prepare_uvs(mesh, i, prepared[i], reason) || !prepare_weights(object, mesh, i, prepared[i], reason))
            return false;
        prepare_normals(mesh, prepared[i]);
    }

    msModel* h = to_handle(&m);
    std::unordered_map<const xr_surface*, int> material_of;
    for (const auto& surface : object.surfaces()) {
        // The number of materials before the import is the index the new one will get, so it has
        // to be read first. This stays correct when m already has materials.
        material_of.emplace(surface.get(), int(m.materials.size()));
        ms3d_import_surface(h, *surface);
    }

    // One entry per object bone, -1 until it is filled in. The same table goes to the bone import
    // and then to the weights, which is why the bones come before the meshes.
    std::vector<int> table(object.bones().size(), -1);
    int fallback = -1;
    for (const auto& bone : object.bones()) {
        // The import starts from the roots only; an object may have more than one.
        if (!bone->is_root())
            continue;
        int start = -1;
        ms3d_import_bones(h, *bone, object, table, start);
        // Keeps the first valid start among the roots, which is later passed along with the table
        // when vertices are bound to bones.
        if (fallback < 0)
            fallback = start;
    }

    for (size_t i = 0; i != object.meshes().size(); ++i) {
        const xr_mesh& mesh = *object.meshes()[i];
        const prepared_mesh& data = prepared[i];
        for (const auto& map : mesh.surfmaps()) {
            auto material = material_of.find(map->surface);
            // One mesh_part per surface map, since a host mesh has a single material. It creates
            // its host mesh at the first face, so a map without usable faces adds none. A surface
            // that is not in the list gives material -1.
            mesh_part part(m, material == material_of.end() ? -1 : material->second,
                           mesh.name() + "_" + (map->surface != nullptr ? map->surface->name() : std::string()));
            for (u32 f : map->faces) {
                // Face numbers in a surface map are not checked during preparation, so those
                // outside the mesh are skipped here.
                if (f >= mesh.faces().size())
                    continue;
                const xr_face& face = mesh.faces()[f];
                std::array<vertex_id, 3> vertex_keys;
                std::array<u64, 3> normal_keys;
                for (int c = 0; c != 3; ++c) {
                    const int e = engine_corner(c);
                    // All three keys are built before mesh_for is asked, as it needs the whole
                    // face to decide whether it fits. A point with different texture coordinates
                    // on two faces gets a vertex for each.
                    vertex_keys[size_t(c)] = vertex_of(face.v[e], data.corner_uvs[f * 3 + size_t(e)]);
                    normal_keys[size_t(c)] = normal_key(mesh, f, face.v[e]);
                }
                msMesh* host_mesh = part.mesh_for(vertex_keys, normal_keys);
                u16 vertices[3], normals[3];
                std::array<f64, 3> normal_values[3];
                for (int c = 0; c != 3; ++c) {
                    const int e = engine_corner(c);
                    const u32 point = face.v[e];
                    const xr_vector2 uv = data.corner_uvs[f * 3 + size_t(e)];
                    // The lambda runs only for a key not seen before in this host mesh; otherwise
                    // the existing vertex is reused and nothing is added.
                    vertices[c] = part.vertex(vertex_keys[size_t(c)], [&](msMesh* target) {
                        const int index = msMesh_AddVertex(target);
                        msVertex* v = msMesh_GetVertexAt(target, index);
                        const xr_vector3& p = mesh.points()[point];
                        const msVec3 position = {p.x, p.y, -p.z};
                        const msVec2 texcoord = {uv.x, uv.y};
                        msVertex_SetVertex(v, position);
                        msVertex_SetTexCoords(v, texcoord);
                        // A point with no weight left is not bound to any bone here.
                        if (!data.influences.empty() && data.influences[point].count != 0)
                            ms3d_set_vertex_bones(target, index, v, data.influences[point], table, fallback);
                        return index;
                    });
                    const u32 group = face_group(mesh, f);
                    // The lookup cannot miss, because prepare_normals made an entry for each
                    // corner of each face that has a group.
                    normal_values[c] =
                        group == no_group ? data.face_normals[f] : data.smooth_normals.at(smooth_key(point, group));
                    normals[c] = part.normal(normal_keys[size_t(c)], normal_values[c]);
                }
                msTriangle* t = msMesh_GetTriangleAt(host_mesh, msMesh_AddTriangle(host_mesh));
                msTriangle_SetVertexIndices(t, vertices);
                msTriangle_SetNormalIndices(t, normals);
                // The record with the extra data is fetched by the index of the triangle just
                // added, so no other triangle may be added in between.
                msTriangleEx* ex = msMesh_GetTriangleExAt(host_mesh, msMesh_GetTriangleCount(host_mesh) - 1);
                // The corner normals are the list's entries; set through the record, since the
                // host call would add each to the list once more.
                triangle* record = reinterpret_cast<triangle*>(t);
                for (int c = 0; c != 3; ++c) {
                    // Texture coordinates are stored per corner as well as on the vertex, again
                    // read through engine_corner so that both agree.
                    const xr_vector2 uv = data.corner_uvs[f * 3 + size_t(engine_corner(c))];
                    const msVec2 texcoord = {uv.x, uv.y};
                    msTriangleEx_SetTexCoord(ex, c, texcoord);
                    const std::array<f64, 3>& n = normal_values[c];
                    record->set_corner_normal(size_t(c), {f32(n[0]), f32(n[1]), f32(n[2])});
                }
            }
        }
    }
    write_object_annotations(h, object);
    return true;
}

}  // namespace brakka::host
