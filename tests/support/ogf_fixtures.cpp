/*
 * Builds the vertex layouts, chunk payloads and complete files of OGF v4 and OMF, along with
 * vertex, bone and IK helpers that the v3 fixtures share. An ogf_vertex holds the fields for each
 * layout, and the format code decides which of them are written and in what order. Each size
 * function has to stay in step with the writer of the same layout. The sample functions combine
 * grid meshes, sample_bones() and sample_motion_set(), whose bone order and track order must
 * agree, and pack the payloads into chunks, some of them compressed.
 */
#include "ogf_fixtures.h"

#include <cstdio>
#include <cstdlib>

#include "xr_geom_buf.h"
#include "xr_ogf_v4.h"

namespace brakka {

namespace {

void put3(chunk_builder& b, const float* v)
{
    b.vec3(v[0], v[1], v[2]);
}
void put2(chunk_builder& b, const float* v)
{
    b.vec2(v[0], v[1]);
}

// Writes the low 16 bits of the first n bone indices; callers here pass at most 4.
void put_bones16(chunk_builder& b, const ogf_vertex& v, unsigned n)
{
    for (unsigned i = 0; i != n; ++i)
        b.u16(uint16_t(v.bones[i]));
}

// Callers pass one less than the number of bones: with weights that add up to 1, the last one
// follows from the others.
void put_weights(chunk_builder& b, const ogf_vertex& v, unsigned n)
{
    for (unsigned i = 0; i != n; ++i)
        b.f32(v.weights[i]);
}

// Stops the process, so that a test with a wrong format code fails at once and does not go on with
// a half-written vertex.
[[noreturn]] void misuse(const char* what, uint32_t code)
{
    std::fprintf(stderr, "ogf_fixtures: %s %#x\n", what, code);
    std::abort();
}

}  // namespace

// Long and short link codes share a layout and so a size. An unknown format gives 0 here, while
// put_ogf4_vertex aborts on it.
size_t ogf4_vertex_size(uint32_t format)
{
    switch (format) {
    case vf_1link:
    case vf_1link_short:
        return vertex_size_v4_1link;
    case vf_2link:
    case vf_2link_short:
        return vertex_size_v4_2link;
    case vf_3link:
        return vertex_size_v4_3link;
    case vf_4link:
        return vertex_size_v4_4link;
    case vf_static:
        return vertex_size_v4_static;
    default:
        return 0;
    }
}

// Starts with the 12 bytes of the position and adds the parts the format names: 0x152 gives 12 +
// 12 + 4 + 8 = 36 and 0x112 gives 32. It matches put_fvf_vertex for up to two texture-coordinate
// sets, as that writes no more than two.
size_t fvf_vertex_size(uint32_t fvf)
{
    size_t size = 12;
    if (fvf & D3DFVF_NORMAL)
        size += 12;
    if (fvf & D3DFVF_DIFFUSE)
        size += 4;
    size += 8 * ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    return size;
}

// Only the two long link codes have layouts of their own in v3; other values are read as FVF bits.
size_t ogf3_vertex_size(uint32_t format)
{
    if (format == vf_1link)
        return vertex_size_v3_1link;
    if (format == vf_2link)
        return vertex_size_v3_2link;
    return fvf_vertex_size(format);
}

void put_ogf4_vertex(chunk_builder& b, uint32_t format, const ogf_vertex& v)
{
    switch (format) {
    case vf_1link:
    case vf_1link_short:
        // The single bone index comes last and takes 32 bits, while the layouts with more links
        // put 16-bit indices first. The vertex takes 48 + 8 + 4 = 60 bytes.
        put3(b, v.pos), put3(b, v.norm), put3(b, v.tangent), put3(b, v.binormal), put2(b, v.uv);
        b.u32(v.bones[0]);
        break;
    case vf_2link:
    case vf_2link_short:
        // Two indices, four vectors, one weight and the texture coordinates: 4 + 48 + 4 + 8 = 64
        // bytes.
        put_bones16(b, v, 2);
        put3(b, v.pos), put3(b, v.norm), put3(b, v.tangent), put3(b, v.binormal);
        b.f32(v.weights[0]);
        put2(b, v.uv);
        break;
    case vf_3link:
    case vf_4link: {
        // Three links give 6 + 48 + 8 + 8 = 70 bytes and four give 8 + 48 + 12 + 8 = 76.
        unsigned n = format == vf_3link ? 3 : 4;
        put_bones16(b, v, n);
        put3(b, v.pos), put3(b, v.norm), put3(b, v.tangent), put3(b, v.binormal);
        put_weights(b, v, n - 1);
        put2(b, v.uv);
        break;
    }
    case vf_static:
        put3(b, v.pos), put3(b, v.norm), put2(b, v.uv);
        break;
    default:
        misuse("no OGF v4 vertex layout for", format);
    }
}

void put_ogf3_vertex(chunk_builder& b, uint32_t format, const ogf_vertex& v)
{
    if (format == vf_1link) {
        // Unlike in v4, the one-link vertex has no tangent and binormal, so it takes 36 bytes
        // instead of 60.
        put3(b, v.pos), put3(b, v.norm), put2(b, v.uv);
        b.u32(v.bones[0]);
    } else if (format == vf_2link) {
        put_bones16(b, v, 2);
        put3(b, v.pos), put3(b, v.norm), put3(b, v.tangent), put3(b, v.binormal);
        b.f32(v.weights[0]);
        put2(b, v.uv);
    } else {
        put_fvf_vertex(b, format, v);
    }
}

// The parts follow the fixed FVF order: position, normal, diffuse colour, texture coordinates. The
// flags only switch parts on or off and never change that order.
void put_fvf_vertex(chunk_builder& b, uint32_t fvf, const ogf_vertex& v)
{
    put3(b, v.pos);
    if (fvf & D3DFVF_NORMAL)
        put3(b, v.norm);
    if (fvf & D3DFVF_DIFFUSE)
        b.raw(v.color, 4);
    uint32_t sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets >= 1)
        put2(b, v.uv);
    if (sets >= 2)
        put2(b, v.uv2);
}

void put_dm_vertex(chunk_builder& b, const ogf_vertex& v)
{
    put3(b, v.pos);
    put2(b, v.uv);
}

// Makes (n + 1) * (n + 1) vertices row by row, the numbering that grid_indices relies on. With n =
// 0 there is one vertex. A bone_count of 0 leaves both bone indices at 0.
std::vector<ogf_vertex> grid_vertices(unsigned n, unsigned bone_count)
{
    std::vector<ogf_vertex> vertices;
    vertices.reserve(size_t(n + 1) * (n + 1));
    for (unsigned y = 0; y <= n; ++y) {
        for (unsigned x = 0; x <= n; ++x) {
            ogf_vertex v;
            v.pos[0] = float(x) * 0.01f;
            v.pos[1] = float(y) * 0.01f;
            // Gives the grid uneven heights, so it is not flat: the first row has 0, 7 and 3
            // thousandths for x = 0, 1 and 2.
            v.pos[2] = float((x * 7 + y * 3) % 11) * 0.001f;
            // The replaced divisor avoids 0 / 0 when n is 0.
            v.uv[0] = float(x) / float(n ? n : 1);
            v.uv[1] = float(y) / float(n ? n : 1);
            unsigned i = x + y * (n + 1);
            // With 3 bones, vertex 4 gets bones 1 and (1 + 1) % 3 = 2. The two can also be equal:
            // vertex 1 gets bone 1 twice.
            v.bones[0] = bone_count ? i % bone_count : 0;
            v.bones[1] = bone_count ? (i / 3 + 1) % bone_count : 0;
            // Stays below 1 through the remainder; vertex 4 gets 0.04.
            v.weights[0] = float(i % 100) / 100.0f;
            vertices.push_back(v);
        }
    }
    return vertices;
}

// Has to be given the same n as grid_vertices. Indices are 16 bits wide, so n may be at most 255,
// where the last vertex is 65535; a larger n would wrap around.
std::vector<uint16_t> grid_indices(unsigned n)
{
    std::vector<uint16_t> indices;
    indices.reserve(size_t(n) * n * 6);
    for (unsigned y = 0; y != n; ++y) {
        for (unsigned x = 0; x != n; ++x) {
            // The corners of a cell: for n = 2 and cell (1, 1) they are 4, 5, 7 and 8, which gives
            // the triangles 4 5 7 and 5 8 7. Both run round the cell in the same direction.
            uint16_t a = uint16_t(x + y * (n + 1)), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
            indices.insert(indices.end(), {a, b, c, b, d, c});
        }
    }
    return indices;
}

// Box and sphere are part of this header, so it takes 4 + 24 + 16 = 44 bytes. Their values equal
// those of the v3 box and sphere payloads.
chunk_builder ogf4_header_payload(uint8_t model_type, uint16_t shader_id, uint8_t version)
{
    chunk_builder b;
    b.u8(version).u8(model_type).u16(shader_id);
    b.vec3(-1, -2, -3).vec3(1, 2, 3);
    b.vec3(0, 0.5f, 0).f32(4);
    return b;
}

// The texture comes before the shader, the reverse of the order in a DM file.
chunk_builder ogf_texture_payload(const std::string& texture, const std::string& shader)
{
    chunk_builder b;
    b.str(texture).str(shader);
    return b;
}

// With an empty list an unknown format passes, since the check sits in put_ogf4_vertex and runs
// once per vertex.
chunk_builder ogf4_vertices_payload(uint32_t format, const std::vector<ogf_vertex>& vertices)
{
    chunk_builder b;
    b.u32(format).u32(uint32_t(vertices.size()));
    for (const ogf_vertex& v : vertices)
        put_ogf4_vertex(b, format, v);
    return b;
}

// The count is of indices, not triangles, and the values are not compared with a vertex count.
chunk_builder ogf4_indices_payload(const std::vector<uint16_t>& indices)
{
    chunk_builder b;
    b.u32(uint32_t(indices.size()));
    for (uint16_t i : indices)
        b.u16(i);
    return b;
}

// The position in the list becomes the chunk id, starting at 0.
chunk_builder ogf_models_payload(const std::vector<chunk_builder>& models)
{
    chunk_builder b;
    for (size_t i = 0; i != models.size(); ++i)
        b.chunk(uint32_t(i), models[i]);
    return b;
}

// The reserved words come before the count, so the windows start at byte 20 and take 8 bytes each.
chunk_builder ogf_windows_payload(const std::vector<ogf_window>& windows, const std::array<uint32_t, 4>& reserved)
{
    chunk_builder b;
    for (uint32_t word : reserved)
        b.u32(word);
    b.u32(uint32_t(windows.size()));
    for (const ogf_window& w : windows)
        b.u32(w.offset).u16(w.num_tris).u16(w.num_verts);
    return b;
}

chunk_builder ogf4_description_payload(const ogf_description& d)
{
    chunk_builder b;
    b.str(d.source).str(d.build).u32(d.build_time);
    b.str(d.creator).u32(d.create_time).str(d.modifier).u32(d.modify_time);
    return b;
}

// Parents are given by name, not by index.
chunk_builder ogf4_bone_names_payload(const std::vector<ogf_bone>& bones)
{
    chunk_builder b;
    b.u32(uint32_t(bones.size()));
    for (const ogf_bone& bone : bones) {
        b.str(bone.name).str(bone.parent);
        // The bounding box: rotation, centre, half extents; the reader skips it.
        for (int i = 0; i != 15; ++i)
            b.f32(float(i) * 0.5f);
    }
    return b;
}

chunk_builder ogf4_ik_data_payload(const std::vector<ogf_bone>& bones)
{
    return ogf_ik_data_payload(bones, ogf_ik_form::full);
}

// Records follow each other without a count, so a reader has to know the number of bones from
// elsewhere. The forms differ only in what they leave out: break_limits has no version and no
// friction, and joint_block also drops the flags and break values.
chunk_builder ogf_ik_data_payload(const std::vector<ogf_bone>& bones, ogf_ik_form form)
{
    chunk_builder b;
    for (const ogf_bone& bone : bones) {
        if (form == ogf_ik_form::full)
            b.u32(bone.ik_version);
        b.str(bone.gamemtl);
        // A shape is used only if it has exactly 112 bytes; otherwise the fill byte takes its
        // place, so the fields after it keep their offsets.
        if (bone.shape.size() == 112)
            b.raw(bone.shape);
        else
            b.fill(112, bone.shape_fill);
        b.u32(bone.joint_type);
        for (float f : bone.joint_values)
            b.f32(f);
        if (form != ogf_ik_form::joint_block)
            b.u32(bone.ik_flags).f32(bone.break_force).f32(bone.break_torque);
        if (form == ogf_ik_form::full)
            b.f32(bone.friction);
        put3(b, bone.bind_rotate);
        put3(b, bone.bind_offset);
        b.f32(bone.mass);
        put3(b, bone.center_of_mass);
    }
    return b;
}

// Follows the branches of put_ogf4_track. A track with 4 rotations and 4 steps takes 1 + 36 + 4 +
// 24 + 24 = 89 bytes with flags 0x05 and 1 + 36 + 4 + 12 + 24 = 77 with flags 0x01. With flags
// 0x00 and 2 rotations it is 1 + 20 + 12 = 33.
size_t ogf_track_size(const ogf_track& t)
{
    size_t size = 1;
    size += (t.flags & 0x02) ? 8 : 4 + 8 * t.rotations.size();
    if (t.flags & 0x01)
        size += 4 + t.steps.size() * ((t.flags & 0x04) ? 6 : 3) + 24;
    else
        size += 12;
    return size;
}

void put_ogf4_track(chunk_builder& b, const ogf_track& t)
{
    b.u8(t.flags);
    // Bit 0x02 means one rotation for the whole motion, written without the leading word. The
    // track needs at least one rotation, or at() throws.
    if (t.flags & 0x02) {
        const auto& q = t.rotations.at(0);
        b.s16(q[0]).s16(q[1]).s16(q[2]).s16(q[3]);
    } else {
        b.u32(0xcafe0001u);  // skipped by the reader
        for (const auto& q : t.rotations)
            b.s16(q[0]).s16(q[1]).s16(q[2]).s16(q[3]);
    }
    if (t.flags & 0x01) {
        b.u32(0xcafe0002u);
        for (const auto& s : t.steps) {
            // Bit 0x04 chooses 16-bit steps. Without it the values are cut to 8 bits, so they have
            // to lie between -128 and 127.
            if (t.flags & 0x04)
                b.s16(s[0]).s16(s[1]).s16(s[2]);
            else
                b.s8(int8_t(s[0])).s8(int8_t(s[1])).s8(int8_t(s[2]));
        }
        put3(b, t.size);
        put3(b, t.origin);
    } else {
        put3(b, t.constant);
    }
}

chunk_builder ogf4_motion_params_payload(const ogf_motion_set& set)
{
    chunk_builder b;
    b.u16(set.version).u16(uint16_t(set.partitions.size()));
    for (const ogf_partition& p : set.partitions) {
        b.str(p.name).u16(uint16_t(p.bones.size()));
        for (const auto& [name, id] : p.bones)
            b.str(name).u32(id);
    }
    b.u16(uint16_t(set.motions.size()));
    for (const ogf_motion& m : set.motions) {
        b.str(m.name).u32(m.flags).s16(m.bone_or_part).u16(m.id);
        b.f32(m.speed).f32(m.power).f32(m.accrue).f32(m.falloff);
        // Marks exist only in version 4; with another version they are dropped without notice, as
        // even their count would shift the next motion.
        if (set.version == 4) {
            b.u32(uint32_t(m.marks.size()));
            for (const ogf_mark& mark : m.marks) {
                // A mark name ends with a line feed instead of being written by str(), so it must
                // not contain one itself.
                b.text(mark.name).text("\n").u32(uint32_t(mark.intervals.size()));
                for (const auto& [start, end] : mark.intervals)
                    b.f32(start).f32(end);
            }
        }
    }
    return b;
}

chunk_builder ogf4_motion_keys_payload(const ogf_motion_set& set)
{
    chunk_builder b;
    b.open(0).u32(uint32_t(set.motions.size())).close();
    for (size_t i = 0; i != set.motions.size(); ++i) {
        // Without a key_order the keys follow the list. Otherwise it needs one valid index per
        // motion.
        const ogf_motion& m = set.motions[set.key_order.empty() ? i : set.key_order.at(i)];
        b.open(uint32_t(i + 1)).str(m.name).u32(m.length);
        for (const ogf_track& t : m.tracks)
            put_ogf4_track(b, t);
        b.close();
    }
    return b;
}

// Parents stand before their children, and the positions 0, 1 and 2 are the bone indices that the
// partitions of both sample motion sets use.
std::vector<ogf_bone> sample_bones()
{
    std::vector<ogf_bone> bones(3);
    bones[0].name = "root";
    bones[1].name = "spine";
    bones[1].parent = "root";
    bones[1].gamemtl = "objects\\small_weapon";
    bones[2].name = "head";
    bones[2].parent = "spine";
    bones[2].shape_fill = 0x22;
    return bones;
}

ogf_motion_set sample_motion_set()
{
    ogf_motion_set set;
    set.partitions = {{"body", {{"root", 0}, {"spine", 1}, {"head", 2}}}};

    ogf_motion idle;
    idle.name = "idle";
    idle.id = 1;
    idle.flags = 2;
    idle.bone_or_part = 0;
    // The low bits give 4 frames, which is why the animated tracks below have four rotations and
    // four steps.
    idle.length = 0x80000004u;  // bit 31 is not part of the length
    // The second mark has no intervals, which covers a count of 0.
    idle.marks = {{"step", {{0.0f, 0.1f}, {0.2f, 0.3f}}}, {"empty", {}}};
    ogf_track constant;
    constant.constant[0] = 0.25f;
    ogf_track animated;
    // Translated, with 16-bit steps; the first step holds both ends of that range.
    animated.flags = 0x05;
    animated.rotations = {{0, 0, 0, 32767}, {0, 0, 23170, 23170}, {0, 23170, 0, 23170}, {23170, 0, 0, 23170}};
    animated.steps = {{-32768, 0, 32767}, {1, 2, 3}, {100, -100, 0}, {0, 0, 0}};
    animated.origin[0] = 1, animated.origin[1] = 2, animated.origin[2] = 3;
    ogf_track small = animated;
    small.flags = 0x01;
    // The copied steps would not survive the cut to 8 bits (32767 would become -1), so this track
    // gets its own, again with both ends of the range.
    small.steps = {{-128, 0, 127}, {1, 2, 3}, {10, -10, 0}, {0, 5, 0}};
    idle.tracks = {constant, animated, small};

    ogf_motion walk;
    walk.name = "walk";
    walk.id = 0;
    walk.speed = 1.5f;
    walk.length = 2;
    ogf_track turning;
    turning.flags = 0x00;
    turning.rotations = {{32767, 0, 0, 0}, {0, 0, 0, 32767}};
    turning.constant[2] = -1;
    walk.tracks = {turning, turning, constant};

    set.motions = {idle, walk};
    // The first key sub-chunk holds walk and the second idle, while the parameters list idle
    // first, so a reader has to match them by more than position.
    set.key_order = {1, 0};  // the keys list the motions in another order than the ids
    return set;
}

std::vector<uint8_t> sample_ogf4_static()
{
    std::vector<ogf_vertex> vertices = grid_vertices(2, 0);
    std::vector<uint16_t> indices = grid_indices(2);
    // Keeps the lower row of cells, 4 of the 8 triangles.
    indices.resize(12);
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain, 7));
    file.chunk(ogf4_chunk_description, ogf4_description_payload({}));
    file.chunk(ogf4_chunk_texture, ogf_texture_payload("wood\\wood_board", "default"));
    file.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, vertices));
    file.chunk(ogf4_chunk_indices, ogf4_indices_payload(indices));
    return file.bytes();
}

std::vector<uint8_t> sample_ogf4_skinned()
{
    std::vector<ogf_bone> bones = sample_bones();
    ogf_motion_set motions = sample_motion_set();

    std::vector<ogf_vertex> two = grid_vertices(2, 3);
    std::vector<ogf_vertex> four = grid_vertices(1, 3);
    // grid_vertices sets only two bones and one weight, so the rest is filled in here. The three
    // weights add up to 0.625, which leaves 0.375 for the fourth bone, and are exact as floats.
    for (ogf_vertex& v : four) {
        v.bones[2] = 2, v.bones[3] = 1;
        v.weights[0] = 0.25f, v.weights[1] = 0.25f, v.weights[2] = 0.125f;
    }
    chunk_builder child0, child1;
    child0.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain_2));
    child0.chunk(ogf4_chunk_texture, ogf_texture_payload("act\\body", "models\\model"));
    child0.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_2link_short, two));
    child0.chunk(ogf4_chunk_indices, ogf4_indices_payload(grid_indices(2)));
    child1.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain_2));
    child1.chunk(ogf4_chunk_texture, ogf_texture_payload("act\\head", "models\\model"));
    child1.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_4link, four));
    child1.chunk(ogf4_chunk_indices, ogf4_indices_payload(grid_indices(1)));

    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_animated_skeleton, 3));
    file.chunk(ogf4_chunk_description, ogf4_description_payload({}));
    // The child ids count from 0 inside this chunk. One child is plain and one compressed, so both
    // ways of storing are covered.
    file.open(ogf4_chunk_children);
    file.chunk(0, child0);
    file.compressed_chunk(1, child1);
    file.close();
    file.chunk(ogf4_chunk_lods, chunk_builder().str("lod\\far"));
    file.chunk(ogf4_chunk_user_data, chunk_builder().str("[ik]\nbones = 3"));
    file.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(bones));
    file.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(bones));
    file.compressed_chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(motions));
    file.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(motions));
    return file.bytes();
}

std::vector<uint8_t> sample_ogf4_progressive()
{
    std::vector<ogf_vertex> vertices = grid_vertices(3, 0);
    vertices.resize(10);
    std::vector<uint16_t> indices(24);
    // Steps through the vertices as 0, 7, 4, 1, 8 and so on; the remainder keeps each index below
    // the 10 vertices.
    for (size_t i = 0; i != indices.size(); ++i)
        indices[i] = uint16_t((i * 7) % 10);
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_progressive));
    file.chunk(ogf4_chunk_texture, ogf_texture_payload("trees\\leaf", "trees\\leaves"));
    file.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, vertices));
    file.chunk(ogf4_chunk_indices, ogf4_indices_payload(indices));
    // Offsets count indices, and each window stays within the 24: 0 + 8 * 3 = 24, 6 + 5 * 3 = 21
    // and 12 + 4 * 3 = 24.
    file.compressed_chunk(ogf4_chunk_windows, ogf_windows_payload({{0, 8, 10}, {6, 5, 8}, {12, 4, 6}}));
    return file.bytes();
}

// Holds only the two motion chunks, with no header and no bones. Here the keys are compressed and
// the parameters plain, the reverse of the skinned sample.
std::vector<uint8_t> sample_omf()
{
    ogf_motion_set motions = sample_motion_set();
    chunk_builder file;
    file.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(motions));
    file.compressed_chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(motions));
    return file.bytes();
}

}  // namespace brakka
