/*
 * Writes an ogf_model tree as the bytes of a game model file. bytes() goes through put_model,
 * which chooses the chunks by model type and recurses through put_children; v3_bytes() takes the
 * separate, smaller path of put_v3_model. The factory functions only fill in fields, so a caller
 * can still change a model before it is written. dm_bytes stands apart and writes a flat stream
 * with no chunks.
 */
#include "game_model_files.h"

#include "xr_geom_buf.h"
#include "xr_ogf_v4.h"

namespace brakka {

namespace {

// Declared ahead because put_model and put_children call each other: a child is a whole model with
// a header of its own.
void put_model(chunk_builder& b, const ogf_model& m);

void put_geometry(chunk_builder& b, const ogf_model& m)
{
    b.chunk(ogf4_chunk_texture, ogf_texture_payload(m.texture, m.shader));
    b.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(m.skinned ? vf_2link_short : vf_static, m.vertices));
    b.chunk(ogf4_chunk_indices, ogf4_indices_payload(m.indices));
}

void put_children(chunk_builder& b, const ogf_model& m)
{
    b.open(ogf4_chunk_children);
    // Each child's chunk id is its index, counted from 0. With no children the enclosing chunk is
    // still written, empty.
    for (size_t i = 0; i != m.children.size(); ++i) {
        b.open(uint32_t(i));
        put_model(b, m.children[i]);
        b.close();
    }
    b.close();
}

// Gives every motion one track per bone, in the order of m.bones, whose constant is the bone's
// bind offset, so the bone stays at its rest position. Bones are tied to the partition by name and
// index, and motion ids are list positions cut to 16 bits.
ogf_motion_set motion_set(const ogf_model& m)
{
    ogf_motion_set set;
    set.version = 3;
    ogf_partition& all = set.partitions.emplace_back();
    all.name = "default";
    for (size_t i = 0; i != m.bones.size(); ++i)
        all.bones.emplace_back(m.bones[i].name, uint32_t(i));
    for (size_t i = 0; i != m.motions.size(); ++i) {
        ogf_motion& motion = set.motions.emplace_back();
        motion.name = m.motions[i].first;
        motion.id = uint16_t(i);
        motion.length = m.motions[i].second;
        for (const ogf_bone& bone : m.bones) {
            ogf_track& track = motion.tracks.emplace_back();
            for (int k = 0; k != 3; ++k)
                track.constant[k] = bone.bind_offset[k];
        }
    }
    return set;
}

void put_model(chunk_builder& b, const ogf_model& m)
{
    // The type is settled at writing time, since skeleton() takes no motions and they can only be
    // set on the model afterwards. The model itself is left unchanged.
    uint8_t type = m.type;
    if (type == mt4_rigid_skeleton && (!m.motions.empty() || !m.motion_refs.empty()))
        type = mt4_animated_skeleton;
    b.chunk(ogf_chunk_header, ogf4_header_payload(type));
    switch (type) {
    case mt4_hierarchy:
        b.chunk(ogf4_chunk_texture, ogf_texture_payload(m.texture, m.shader));
        put_children(b, m);
        break;
    case mt4_progressive:
        put_geometry(b, m);
        // A single window: the first index, the triangle count and the vertex count, which is that
        // of the whole model. Both counts are cut to 16 bits, so 65536 would be written as 0.
        b.chunk(ogf4_chunk_windows,
                ogf_windows_payload({{m.lod0_offset, uint16_t(m.lod0_triangles), uint16_t(m.vertices.size())}}));
        break;
    case mt4_animated_skeleton:
    case mt4_rigid_skeleton:
        put_children(b, m);
        if (!m.user_data.empty())
            b.chunk(ogf4_chunk_user_data, chunk_builder().str(m.user_data));
        b.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(m.bones));
        b.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(m.bones));
        // References win over embedded motions: with both set, only the references are written.
        if (!m.motion_refs.empty()) {
            b.chunk(ogf4_chunk_motion_ref, chunk_builder().str(m.motion_refs));
        } else if (type == mt4_animated_skeleton) {
            // Parameters and keys come from the same set, so motion order and ids agree between
            // the two chunks.
            const ogf_motion_set set = motion_set(m);
            b.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(set));
            b.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(set));
        }
        break;
    default:
        put_geometry(b, m);
        break;
    }
}

// OGF v3 chunk ids of the plain and hierarchy models.
enum : uint32_t {
    v3_texture = 2,
    v3_bbox = 6,
    v3_vertices = 7,
    v3_indices = 8,
    v3_children = 17,
};

// Only type 1 writes children; any other type goes out as static geometry, and bones, motions and
// user data are not written.
void put_v3_model(chunk_builder& b, const ogf_model& m)
{
    b.open(ogf_chunk_header).u8(3).u8(m.type).u16(0).close();
    // The box is a constant and does not follow the vertices.
    b.open(v3_bbox).vec3(-1, -1, -1).vec3(1, 1, 1).close();
    b.chunk(v3_texture, ogf_texture_payload(m.texture, m.shader));
    if (m.type == 1) {
        b.open(v3_children);
        for (size_t i = 0; i != m.children.size(); ++i) {
            b.open(uint32_t(i));
            put_v3_model(b, m.children[i]);
            b.close();
        }
        b.close();
        return;
    }
    b.open(v3_vertices).u32(vf_static).u32(uint32_t(m.vertices.size()));
    // The format is vf_static even for a model marked skinned, and must match the one announced at
    // the head of this chunk.
    for (const ogf_vertex& v : m.vertices)
        put_fvf_vertex(b, vf_static, v);
    b.close();
    b.chunk(v3_indices, ogf4_indices_payload(m.indices));
}

}  // namespace

ogf_model ogf_model::plain(const std::string& texture, const std::string& shader, std::vector<ogf_vertex> vertices,
                           std::vector<uint16_t> indices)
{
    ogf_model m;
    m.texture = texture;
    m.shader = shader;
    m.vertices = std::move(vertices);
    m.indices = std::move(indices);
    return m;
}

ogf_model ogf_model::hierarchy(std::vector<ogf_model> children)
{
    ogf_model m;
    m.type = mt4_hierarchy;
    m.children = std::move(children);
    return m;
}

ogf_model ogf_model::skeleton(std::vector<ogf_model> children, std::vector<ogf_bone> bones)
{
    ogf_model m;
    m.type = mt4_rigid_skeleton;
    // The children were taken by value, so the caller's models keep their own flag. Only direct
    // children are marked, not children of theirs.
    for (ogf_model& child : children)
        child.skinned = true;
    m.children = std::move(children);
    m.bones = std::move(bones);
    return m;
}

std::vector<uint8_t> ogf_model::bytes() const
{
    chunk_builder b;
    put_model(b, *this);
    return b.bytes();
}

std::vector<uint8_t> ogf_model::v3_bytes() const
{
    chunk_builder b;
    put_v3_model(b, *this);
    return b.bytes();
}

std::vector<ogf_vertex> triangle_vertices()
{
    // No two coordinates are equal, so a swapped axis or vertex shows up in a comparison.
    const float points[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const float uvs[3][2] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    const float normals[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    std::vector<ogf_vertex> v(3);
    for (size_t i = 0; i != 3; ++i) {
        for (int k = 0; k != 3; ++k) {
            v[i].pos[k] = points[i][k];
            v[i].norm[k] = normals[i][k];
        }
        v[i].uv[0] = uvs[i][0];
        v[i].uv[1] = uvs[i][1];
    }
    return v;
}

std::vector<ogf_bone> bone_chain(size_t n, const std::vector<std::string>& names)
{
    std::vector<ogf_bone> bones(n);
    for (size_t i = 0; i != n; ++i) {
        // bone_chain(3, {"root"}) gives root, bone1 and bone2; names beyond n are ignored.
        bones[i].name = i < names.size() ? names[i] : "bone" + std::to_string(i);
        // Bone 0 keeps its default parent and so is the root of the chain.
        if (i != 0)
            bones[i].parent = bones[i - 1].name;
        const float offset[3] = {float(i), 0.5f, float(i) * 0.25f};
        const float rotation[3] = {0.01f * float(i), 0, 0};
        for (int k = 0; k != 3; ++k) {
            bones[i].bind_offset[k] = offset[k];
            bones[i].bind_rotate[k] = rotation[k];
        }
        bones[i].gamemtl = "materials\\" + bones[i].name;
    }
    return bones;
}

std::vector<uint8_t> dm_bytes(const std::string& shader, const std::string& texture,
                              const std::vector<ogf_vertex>& vertices, const std::vector<uint16_t>& indices)
{
    chunk_builder b;
    // Both counts come before the data they describe, vertices first, and the arrays below must
    // follow in that order.
    b.str(shader).str(texture).u32(0).f32(0.5f).f32(2.0f).u32(uint32_t(vertices.size())).u32(uint32_t(indices.size()));
    for (const ogf_vertex& v : vertices)
        put_dm_vertex(b, v);
    for (uint16_t i : indices)
        b.u16(i);
    return b.bytes();
}

}  // namespace brakka
