/*
 * Builds OGF v3 chunk payloads, complete v3 model files and DM files in memory from plain structs.
 * The payload functions return bare chunk_builders, and the sample functions wrap them in chunk
 * ids, plain or compressed, before taking the bytes. Motion parameters and motion keys are written
 * from one ogf3_motion_set, so its names, lengths and track counts have to agree with each other
 * and with the bones. IK data and keys take their form from a chunk id, so the same id has to go
 * to the payload function and to the chunk that holds the payload.
 */
#include "ogf3_fixtures.h"

#include "xr_geom_buf.h"
#include "xr_ogf.h"
#include "xr_ogf_v3.h"

namespace brakka {

namespace {

// Reads three floats through the pointer, so the array behind it needs at least three elements.
void put3(chunk_builder& b, const float* v)
{
    b.vec3(v[0], v[1], v[2]);
}

// Four 16-bit components, 8 bytes in all, which is the 8 per frame that ogf3_track_size counts.
void put_quaternion(chunk_builder& b, const std::array<int16_t, 4>& q)
{
    b.s16(q[0]).s16(q[1]).s16(q[2]).s16(q[3]);
}

// Partition names and counts look the same in each form and only the bone entry differs. For the
// bone spine with index 1, form 1 writes 1, form 2 writes the name, form 3 the name and then 1.
// With another form the bone count is written but no entries follow it.
void put_partitions(chunk_builder& b, const std::vector<ogf3_partition>& partitions, uint16_t form)
{
    b.u16(uint16_t(partitions.size()));
    for (const ogf3_partition& p : partitions) {
        b.str(p.name).u16(uint16_t(p.bones.size()));
        for (const auto& [name, index] : p.bones) {
            if (form == 1)
                b.u32(index);
            else if (form == 2)
                b.str(name);
            else if (form == 3)
                b.str(name).u32(index);
        }
    }
}

}  // namespace

// The v4 header goes on with the box and the sphere; in v3 these are chunks of their own, so the
// payload ends after the shader id.
chunk_builder ogf3_header_payload(uint8_t model_type, uint16_t shader_id, uint8_t version)
{
    chunk_builder b;
    b.u8(version).u8(model_type).u16(shader_id);
    return b;
}

chunk_builder ogf3_bbox_payload()
{
    chunk_builder b;
    b.vec3(-1, -2, -3).vec3(1, 2, 3);
    return b;
}

chunk_builder ogf3_bsphere_payload()
{
    chunk_builder b;
    b.vec3(0, 0.5f, 0).f32(4);
    return b;
}

// The format word also picks the layout in put_ogf3_vertex, so the word and the data agree. Nine
// vertices in format 0x152 take 36 bytes each, which gives 8 + 324 = 332 bytes.
chunk_builder ogf3_vertices_payload(uint32_t format, const std::vector<ogf_vertex>& vertices)
{
    chunk_builder b;
    b.u32(format).u32(uint32_t(vertices.size()));
    for (const ogf_vertex& v : vertices)
        put_ogf3_vertex(b, format, v);
    return b;
}

chunk_builder ogf3_pmap_payload(uint32_t base_vertices, const std::vector<uint32_t>& splits,
                                const std::vector<uint16_t>& fixups, uint32_t reserved)
{
    chunk_builder b;
    b.open(ogf3_pmap_vsplit_base).u32(base_vertices).u32(reserved).close();
    // The split records have no count in front, so their number follows from the sub-chunk size at
    // 4 bytes each; the fixups below do carry a count.
    b.open(ogf3_pmap_vsplits);
    for (uint32_t s : splits)
        b.u32(s);
    b.close();
    b.open(ogf3_pmap_fixups).u32(uint32_t(fixups.size()));
    for (uint16_t f : fixups)
        b.u16(f);
    b.close();
    return b;
}

// Turns the chunk id into a record form. An id that is neither of the two tested here gets the
// shortest form, joint_block.
chunk_builder ogf3_ik_data_payload(const std::vector<ogf_bone>& bones, uint32_t chunk_id)
{
    if (chunk_id == ogf3_chunk_ik_data_2)
        return ogf_ik_data_payload(bones, ogf_ik_form::full);
    return ogf_ik_data_payload(bones,
                               chunk_id == ogf3_chunk_ik_data_1 ? ogf_ik_form::break_limits : ogf_ik_form::joint_block);
}

chunk_builder ogf3_motion_params_0_payload(const ogf3_motion_set& set)
{
    chunk_builder b;
    put_partitions(b, set.partitions, 1);
    b.u16(uint16_t(set.motions.size()));
    for (const ogf3_motion& m : set.motions) {
        // This form has no flags word, so two bits are spread over separate bytes, the first one
        // inverted. Flags 2 (idle) give 1 here and 1 at the end; flags 1 (hit) give 0 and 0. Other
        // flag bits are not written.
        b.str(m.name).u8((m.flags & 1) ? 0 : 1).s16(m.bone_or_part).u16(m.id);
        b.f32(m.speed).f32(m.power).f32(m.accrue).f32(m.falloff);
        b.u8((m.flags & 2) ? 1 : 0);
    }
    return b;
}

chunk_builder ogf3_motion_params_1_payload(const ogf3_motion_set& set)
{
    chunk_builder b;
    // The form goes first because the layout of the bone entries that follow depends on it.
    b.u16(set.partition_form);
    put_partitions(b, set.partitions, set.partition_form);
    b.u16(uint16_t(set.motions.size()));
    for (const ogf3_motion& m : set.motions) {
        // The flags are written whole here, unlike in the first form, so no trailing stop byte is
        // needed.
        b.str(m.name).u32(m.flags).s16(m.bone_or_part).u16(m.id);
        b.f32(m.speed).f32(m.power).f32(m.accrue).f32(m.falloff);
    }
    return b;
}

chunk_builder ogf3_motion_keys_payload(const ogf3_motion_set& set, uint32_t chunk_id)
{
    chunk_builder b;
    b.open(0).u32(uint32_t(set.motions.size())).close();
    for (size_t i = 0; i != set.motions.size(); ++i) {
        // A key_order that is not empty needs an entry for each motion, or at() throws. Its values
        // index the motion list and have to be below the motion count.
        const ogf3_motion& m = set.motions[set.key_order.empty() ? i : set.key_order.at(i)];
        // Sub-chunk 0 is taken by the count, so motions start at 1. The length is written as
        // given, including bit 31 if it is set.
        b.open(uint32_t(i + 1)).str(m.name).u32(m.length);
        for (const ogf3_track& t : m.tracks) {
            if (chunk_id == ogf3_chunk_motions_0) {
                // Rotation and translation alternate frame by frame, 8 + 12 = 20 bytes. There must
                // be at least as many translations as rotations, or at() throws.
                for (size_t k = 0; k != t.rotations.size(); ++k) {
                    put_quaternion(b, t.rotations[k]);
                    const auto& p = t.translations.at(k);
                    b.vec3(p[0], p[1], p[2]);
                }
                continue;
            }
            // Here all rotations come first and the translation data after them. The flag byte
            // decides which of the two translation forms follows.
            b.u8(t.translated ? 1 : 0).u32(0xcafe0003u);
            for (const auto& q : t.rotations)
                put_quaternion(b, q);
            if (t.translated) {
                b.u32(0xcafe0004u);
                for (const auto& s : t.steps)
                    b.s8(s[0]).s8(s[1]).s8(s[2]);
                put3(b, t.size);
                put3(b, t.origin);
            } else {
                put3(b, t.constant);
            }
        }
        b.close();
    }
    return b;
}

// Has to mirror the layout in ogf3_motion_keys_payload. For 3 frames, chunk 14 gives 60 bytes;
// chunk 26 gives 1 + 4 + 24 + 4 + 9 + 24 = 66 when translated and 1 + 4 + 24 + 12 = 41 when not.
// The frame count must be given without bit 31 of the length.
size_t ogf3_track_size(const ogf3_track& t, uint32_t frames, uint32_t chunk_id)
{
    if (chunk_id == ogf3_chunk_motions_0)
        return 20 * size_t(frames);
    return 1 + 4 + 8 * size_t(frames) + (t.translated ? 4 + 3 * size_t(frames) + 24 : 12);
}

ogf3_motion_set sample_ogf3_motion_set()
{
    ogf3_motion_set set;
    set.partitions = {{"body", {{"root", 0}, {"spine", 1}, {"head", 2}}}};

    ogf3_motion idle;
    idle.name = "idle";
    idle.id = 1;
    idle.flags = 2;
    idle.bone_or_part = 0;
    idle.length = 0x80000003u;  // bit 31 is not part of the length
    ogf3_track still;
    // Components are scaled by 32767, so this is a unit quaternion. Three entries match the 3
    // frames of the length.
    still.rotations = {{0, 0, 0, 32767}, {0, 0, 0, 32767}, {0, 0, 0, 32767}};
    still.translations = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // Only chunk 26 writes this value; chunk 14 writes the zero translations above, so the
    // expected position of this track depends on the key chunk.
    still.constant[1] = 0.5f;
    ogf3_track moving;
    // 23170 is 32767 / sqrt(2) rounded, which keeps the two-component rotations at unit length.
    moving.rotations = {{0, 0, 0, 32767}, {0, 0, 23170, 23170}, {0, 23170, 0, 23170}};
    moving.translations = {{1, 2, 3}, {1.5f, 2, 3}, {2, 2, 3}};
    moving.translated = true;
    // The first step holds both ends of the signed 8-bit range.
    moving.steps = {{-128, 0, 127}, {1, 2, 3}, {10, -10, 0}};
    moving.origin[0] = 1, moving.origin[1] = 2, moving.origin[2] = 3;
    idle.tracks = {still, moving, moving};

    ogf3_motion hit;
    hit.name = "hit";
    hit.id = 0;
    hit.flags = 1;
    // With flag bit 0 set this is a bone index, 2 for head, and not a partition.
    hit.bone_or_part = 2;
    hit.speed = 1.5f;
    hit.length = 2;
    ogf3_track turning;
    turning.rotations = {{32767, 0, 0, 0}, {23170, 0, 0, 23170}};
    turning.translations = {{0, 0, -1}, {0, 0, -1}};
    turning.constant[2] = -1;
    hit.tracks = {turning, turning, turning};

    set.motions = {idle, hit};
    // Sub-chunk 1 therefore holds hit and sub-chunk 2 holds idle, while the parameters list idle
    // first. A reader that pairs keys with parameters by position gets the wrong motion.
    set.key_order = {1, 0};  // the keys list the motions in another order than the ids
    return set;
}

// The model has a box but no bounding sphere chunk.
chunk_builder ogf3_child_model(uint32_t vertex_format, const std::vector<ogf_vertex>& vertices,
                               const std::vector<uint16_t>& indices, const std::string& texture)
{
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf3_header_payload(mt3_plain));
    b.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
    b.chunk(ogf3_chunk_texture, ogf_texture_payload(texture, "models\\model"));
    b.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(vertex_format, vertices));
    b.chunk(ogf3_chunk_indices, ogf4_indices_payload(indices));
    return b;
}

std::vector<uint8_t> sample_ogf3_static()
{
    std::vector<ogf_vertex> vertices = grid_vertices(2, 0);
    for (size_t i = 0; i != vertices.size(); ++i) {
        // The grid has 9 vertices, so the largest value is 8 * 30 = 240 and still fits a byte.
        vertices[i].color[0] = uint8_t(i * 30);
        vertices[i].color[1] = 255;
        vertices[i].color[2] = 0;
    }
    std::vector<uint16_t> indices = grid_indices(2);
    // Keeps the first 4 of 8 triangles, the lower row of cells, which use vertices 0 to 5.
    indices.resize(12);
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf3_header_payload(mt3_plain, 7));
    file.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
    file.chunk(ogf3_chunk_bsphere, ogf3_bsphere_payload());
    file.chunk(ogf3_chunk_texture, ogf_texture_payload("wood\\wood_board", "default"));
    file.chunk(ogf3_chunk_vertices,
               ogf3_vertices_payload(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, vertices));
    file.chunk(ogf3_chunk_indices, ogf4_indices_payload(indices));
    return file.bytes();
}

std::vector<uint8_t> sample_ogf3_progressive()
{
    std::vector<ogf_vertex> vertices = grid_vertices(3, 0);
    // Cuts the 16 grid vertices to 10, the 8 base vertices plus one for each of the 2 splits.
    vertices.resize(10);
    std::vector<uint16_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf3_header_payload(mt3_progressive));
    file.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
    file.chunk(ogf3_chunk_texture, ogf_texture_payload("trees\\leaf", "trees\\leaves"));
    file.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(vf_static, vertices));
    file.chunk(ogf3_chunk_indices, ogf4_indices_payload(indices));
    // The top bytes of the split words are 2 and 1, which add up to the 3 fixups given.
    file.compressed_chunk(ogf3_chunk_pmap, ogf3_pmap_payload(8, {0x02000000u, 0x01000000u}, {4, 7, 1}));
    return file.bytes();
}

std::vector<uint8_t> sample_ogf3_skinned(uint32_t ik_chunk, uint32_t params_chunk, uint32_t keys_chunk)
{
    std::vector<ogf_bone> bones = sample_bones();
    ogf3_motion_set motions = sample_ogf3_motion_set();

    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf3_header_payload(mt3_animated_skeleton, 3));
    file.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
    file.chunk(ogf3_chunk_bsphere, ogf3_bsphere_payload());
    file.chunk(ogf3_chunk_description, ogf4_description_payload({}));
    file.open(ogf3_chunk_children);
    // Both children use 3 as the bone count of their grids, so their bone indices stay within
    // sample_bones().
    file.chunk(0, ogf3_child_model(vf_2link, grid_vertices(2, 3), grid_indices(2), "act\\body"));
    file.compressed_chunk(1, ogf3_child_model(vf_1link, grid_vertices(1, 3), grid_indices(1), "act\\head"));
    file.close();
    file.chunk(ogf3_chunk_user_data, chunk_builder().str("[ik]\nbones = 3"));
    file.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(bones));
    file.chunk(ik_chunk, ogf3_ik_data_payload(bones, ik_chunk));
    // One form is compressed and the other plain, so both ways of storing are covered. An id that
    // matches neither leaves the parameters out.
    if (params_chunk == ogf3_chunk_smparams_1)
        file.compressed_chunk(params_chunk, ogf3_motion_params_1_payload(motions));
    else if (params_chunk == ogf3_chunk_smparams_0)
        file.chunk(params_chunk, ogf3_motion_params_0_payload(motions));
    file.chunk(keys_chunk, ogf3_motion_keys_payload(motions, keys_chunk));
    return file.bytes();
}

std::vector<uint8_t> sample_ogf3_rigid()
{
    std::vector<ogf_bone> bones = sample_bones();
    std::vector<ogf_vertex> vertices = grid_vertices(1, 3);
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf3_header_payload(mt3_rigid_skeleton));
    file.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
    file.open(ogf3_chunk_children);
    file.chunk(0, ogf3_child_model(vf_1link, vertices, grid_indices(1), "props\\box"));
    file.close();
    file.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(bones));
    file.compressed_chunk(ogf3_chunk_ik_data_1, ogf3_ik_data_payload(bones, ogf3_chunk_ik_data_1));
    return file.bytes();
}

// The counts come from the vectors, so they match the data that follows. A vertex takes 20 bytes
// and an index 2.
std::vector<uint8_t> dm_file(const std::string& shader, const std::string& texture, uint32_t flags, float min_scale,
                             float max_scale, const std::vector<ogf_vertex>& vertices,
                             const std::vector<uint16_t>& indices)
{
    chunk_builder b;
    b.str(shader).str(texture).u32(flags).f32(min_scale).f32(max_scale);
    b.u32(uint32_t(vertices.size())).u32(uint32_t(indices.size()));
    for (const ogf_vertex& v : vertices)
        put_dm_vertex(b, v);
    for (uint16_t i : indices)
        b.u16(i);
    return b.bytes();
}

// Writes the counts before the data without comparing them, which allows files that end early or
// have bytes left over.
std::vector<uint8_t> dm_file_counts(uint32_t vertex_count, uint32_t index_count,
                                    const std::vector<ogf_vertex>& vertices, const std::vector<uint16_t>& indices)
{
    chunk_builder b;
    b.str("").str("").u32(0).f32(0.5f).f32(2.0f).u32(vertex_count).u32(index_count);
    for (const ogf_vertex& v : vertices)
        put_dm_vertex(b, v);
    for (uint16_t i : indices)
        b.u16(i);
    return b.bytes();
}

std::vector<uint8_t> sample_dm()
{
    return dm_file("details\\lod", "detail\\grass_1", 1, 0.75f, 1.5f, grid_vertices(1, 0), grid_indices(1));
}

}  // namespace brakka
