/*
 * Turns model descriptions held in memory into the bytes of game model files. bytes() settles the
 * type and hands over to put_model, which writes the header and then the chunks that the type
 * calls for; children are whole models written by put_model again inside an open chunk. All the
 * writers append to one chunk_builder, so each open needs its close before the next sibling chunk
 * starts. v3_bytes() takes a separate path with its own chunk numbers, and dm_bytes() writes a
 * flat layout without chunks.
 */
#include "game_model_files.h"

#include "chunk_builder.h"

namespace brakka {

namespace {

// The bounds are constants, not computed from the vertices, so a test cannot expect them to
// enclose its geometry.
void put_header(chunk_builder& b, uint8_t type)
{
    b.open(1).u8(4).u8(type).u16(0);
    b.vec3(-1, -1, -1).vec3(1, 1, 1).vec4(0, 0, 0, 1);
    b.close();
}

void put_geometry(chunk_builder& b, const ogf_model& m)
{
    b.open(2).str(m.texture).str(m.shader).close();
    // 0x112 is the Direct3D vertex format of position, normal and one texture set, 32 bytes a
    // vertex. The skinned form has 64: two 16-bit bone numbers, twelve floats, the weight and the
    // uv pair.
    b.open(3).u32(m.skinned ? 2 : 0x112).u32(uint32_t(m.vertices.size()));
    for (const ogf_vertex& v : m.vertices) {
        if (m.skinned) {
            b.u16(v.bone0).u16(v.bone1).vec3(v.x, v.y, v.z).vec3(v.nx, v.ny, v.nz);
            b.vec3(0, 0, 0).vec3(0, 0, 0).f32(v.weight).vec2(v.u, v.v);
        } else {
            b.vec3(v.x, v.y, v.z).vec3(v.nx, v.ny, v.nz).vec2(v.u, v.v);
        }
    }
    b.close();
    b.open(4).u32(uint32_t(m.indices.size()));
    for (uint16_t i : m.indices)
        b.u16(i);
    b.close();
}

void put_model(chunk_builder& b, const ogf_model& m);

void put_children(chunk_builder& b, const ogf_model& m)
{
    b.open(9);
    for (size_t i = 0; i != m.children.size(); ++i) {
        b.open(uint32_t(i));
        put_model(b, m.children[i]);
        b.close();
    }
    b.close();
}

void put_skeleton(chunk_builder& b, const ogf_model& m)
{
    if (!m.user_data.empty())
        b.open(17).str(m.user_data).close();
    // Chunks 13 and 16 both walk m.bones in order, so entry i describes the same bone in each.
    // Parents are given by name, not by index.
    b.open(13).u32(uint32_t(m.bones.size()));
    for (const ogf_bone& bone : m.bones) {
        b.str(bone.name).str(bone.parent);
        b.fill(60, 0);
    }
    b.close();
    b.open(16);
    for (const ogf_bone& bone : m.bones) {
        b.u32(1).str(bone.gamemtl).fill(112, 0).fill(76, 0);
        b.vec3(bone.rotation[0], bone.rotation[1], bone.rotation[2]);
        b.vec3(bone.offset[0], bone.offset[1], bone.offset[2]);
        b.f32(10).vec3(0, 0, 0);
    }
    b.close();
}

void put_motions(chunk_builder& b, const ogf_model& m)
{
    // References win: when they are set, the model's own motions are not written at all.
    if (!m.motion_refs.empty()) {
        b.open(19).str(m.motion_refs).close();
        return;
    }
    // Parameters version 3: one partition of every bone, then the definitions.
    b.open(15).u16(3).u16(1).str("default").u16(uint16_t(m.bones.size()));
    for (size_t i = 0; i != m.bones.size(); ++i)
        b.str(m.bones[i].name).u32(uint32_t(i));
    b.u16(uint16_t(m.motions.size()));
    for (size_t i = 0; i != m.motions.size(); ++i)
        b.str(m.motions[i].name).u32(0).u16(0).u16(uint16_t(i)).f32(1).f32(1).f32(2).f32(2);
    b.close();
    b.open(14);
    // Chunk 0 holds the count, which moves motion i to chunk i + 1.
    b.open(0).u32(uint32_t(m.motions.size())).close();
    for (size_t i = 0; i != m.motions.size(); ++i) {
        b.open(uint32_t(i + 1)).str(m.motions[i].name).u32(m.motions[i].frames);
        // One fixed pose per bone, 21 bytes whatever the frame count: a flag byte, four 16-bit
        // rotation parts and the three floats of the offset.
        for (const ogf_bone& bone : m.bones)
            b.u8(0x02).s16(0).s16(0).s16(0).s16(32767).vec3(bone.offset[0], bone.offset[1], bone.offset[2]);
        b.close();
    }
    b.close();
}

void put_model(chunk_builder& b, const ogf_model& m)
{
    put_header(b, m.type);
    switch (m.type) {
    case 1:
        b.open(2).str(m.texture).str(m.shader).close();
        put_children(b, m);
        break;
    case 2:
        put_geometry(b, m);
        // Both counts at the end are cut to 16 bits, so keep triangles and vertices below 65536.
        b.open(6).u32(0).u32(0).u32(0).u32(0).u32(1).u32(m.lod0_offset);
        b.u16(uint16_t(m.lod0_triangles)).u16(uint16_t(m.vertices.size())).close();
        break;
    case 3:
    case 10:
        put_children(b, m);
        put_skeleton(b, m);
        if (m.type == 3)
            put_motions(b, m);
        break;
    default:
        put_geometry(b, m);
        break;
    }
}

// Version 3 numbers its chunks differently: the bounds sit in their own chunk 6, and 17, the user
// data in version 4, holds the children. Skinning, bones and motions are not written.
void put_v3_model(chunk_builder& b, const ogf_model& m)
{
    b.open(1).u8(3).u8(m.type).u16(0).close();
    b.open(6).vec3(-1, -1, -1).vec3(1, 1, 1).close();
    b.open(2).str(m.texture).str(m.shader).close();
    if (m.type == 1) {
        b.open(17);
        for (size_t i = 0; i != m.children.size(); ++i) {
            b.open(uint32_t(i));
            put_v3_model(b, m.children[i]);
            b.close();
        }
        b.close();
        return;
    }
    b.open(7).u32(0x112).u32(uint32_t(m.vertices.size()));
    for (const ogf_vertex& v : m.vertices)
        b.vec3(v.x, v.y, v.z).vec3(v.nx, v.ny, v.nz).vec2(v.u, v.v);
    b.close();
    b.open(8).u32(uint32_t(m.indices.size()));
    for (uint16_t i : m.indices)
        b.u16(i);
    b.close();
}

}  // namespace

std::vector<uint8_t> ogf_model::v3_bytes() const
{
    chunk_builder b;
    put_v3_model(b, *this);
    return b.bytes();
}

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
    m.type = 1;
    m.children = std::move(children);
    return m;
}

ogf_model ogf_model::skeleton(std::vector<ogf_model> children, std::vector<ogf_bone> bones)
{
    ogf_model m;
    m.type = 10;
    // Without this the children would be written with static vertices, which carry no bone
    // numbers.
    for (ogf_model& child : children)
        child.skinned = true;
    m.children = std::move(children);
    m.bones = std::move(bones);
    return m;
}

std::vector<uint8_t> ogf_model::bytes() const
{
    chunk_builder b;
    // skeleton() takes neither motions nor references, so they can be set only after it returns
    // and the choice between 3 and 10 waits until now. The copy keeps the const model unchanged.
    ogf_model copy = *this;
    if (copy.type == 10 && (!copy.motions.empty() || !copy.motion_refs.empty()))
        copy.type = 3;
    put_model(b, copy);
    return b.bytes();
}

std::vector<ogf_vertex> triangle_vertices()
{
    std::vector<ogf_vertex> v(3);
    v[0].x = 1, v[0].y = 2, v[0].z = 3, v[0].u = 0.1f, v[0].v = 0.2f, v[0].nx = 0, v[0].ny = 0, v[0].nz = 1;
    v[1].x = 4, v[1].y = 5, v[1].z = 6, v[1].u = 0.3f, v[1].v = 0.4f, v[1].nx = 0, v[1].ny = 1, v[1].nz = 0;
    v[2].x = 7, v[2].y = 8, v[2].z = 9, v[2].u = 0.5f, v[2].v = 0.6f, v[2].nx = 1, v[2].ny = 0, v[2].nz = 0;
    return v;
}

std::vector<ogf_bone> bone_chain(size_t n, const std::vector<std::string>& names)
{
    std::vector<ogf_bone> bones(n);
    for (size_t i = 0; i != n; ++i) {
        // bone_chain(3, {"bip01"}) gives bip01, bone1 and bone2, with bone2 offset by (2, 0.5,
        // 0.5). Names beyond n are ignored.
        bones[i].name = i < names.size() ? names[i] : "bone" + std::to_string(i);
        if (i != 0)
            bones[i].parent = bones[i - 1].name;
        bones[i].offset[0] = float(i);
        bones[i].offset[1] = 0.5f;
        bones[i].offset[2] = float(i) * 0.25f;
        bones[i].rotation[0] = 0.01f * float(i);
        bones[i].gamemtl = "materials\\" + bones[i].name;
    }
    return bones;
}

std::vector<uint8_t> dm_bytes(const std::string& shader, const std::string& texture,
                              const std::vector<ogf_vertex>& vertices, const std::vector<uint16_t>& indices)
{
    chunk_builder b;
    // Normals are not written: a vertex here is five floats, 20 bytes.
    b.str(shader).str(texture).u32(0).f32(0.5f).f32(2.0f).u32(uint32_t(vertices.size())).u32(uint32_t(indices.size()));
    for (const ogf_vertex& v : vertices)
        b.vec3(v.x, v.y, v.z).vec2(v.u, v.v);
    for (uint16_t i : indices)
        b.u16(i);
    return b.bytes();
}

}  // namespace brakka
