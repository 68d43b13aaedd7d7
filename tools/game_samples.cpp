// The bundled game models, built from the OGF and DM payload writers of tests/support with
// values that make sense to a modder: real sizes in metres, bones where a body has them,
// outward-facing triangles, motions that move. See game_samples.h for what each one holds.
#include "game_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "chunk_builder.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "xr_geom_buf.h"
#include "xr_ogf.h"
#include "xr_ogf_v4.h"

namespace brakka {

namespace {

struct bone_place {
    std::string name;
    std::string parent;
    float offset[3];  // rest position relative to the parent, engine axes
    float mass;
};

// The engine front face is the one whose corners give an outward cross product (b - a) x (c - a);
// the importer mirrors z and reverses the corners, so the host sees the same outward faces.
const uint16_t box_quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// Appends a box from lo to hi: eight corners whose normals point away from the centre, corner
// i at x = bit 0, y = bit 1, z = bit 2 of i; skin(vertex, corner) gives each its bones.
template <typename Skin>
void add_box(std::vector<ogf_vertex>& vertices, std::vector<uint16_t>& indices, const float lo[3], const float hi[3],
             Skin&& skin)
{
    const uint16_t first = uint16_t(vertices.size());
    const float diagonal = 1 / std::sqrt(3.0f);
    for (int i = 0; i != 8; ++i) {
        ogf_vertex v;
        for (int axis = 0; axis != 3; ++axis) {
            const bool high = (i >> axis) & 1;
            v.pos[axis] = high ? hi[axis] : lo[axis];
            v.norm[axis] = high ? diagonal : -diagonal;
        }
        v.uv[0] = float(i & 1);
        v.uv[1] = 1.0f - float((i >> 1) & 1);
        skin(v, i);
        vertices.push_back(v);
    }
    for (const auto& q : box_quads)
        indices.insert(indices.end(), {uint16_t(first + q[0]), uint16_t(first + q[1]), uint16_t(first + q[2]),
                                       uint16_t(first + q[0]), uint16_t(first + q[2]), uint16_t(first + q[3])});
}

// Chunk 1: version 4, the model type, the shader id, then the bounding box and a sphere
// around it.
chunk_builder header_payload(uint8_t model_type, const std::vector<ogf_vertex>& vertices)
{
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (size_t i = 0; i != vertices.size(); ++i) {
        for (int axis = 0; axis != 3; ++axis) {
            lo[axis] = i ? std::min(lo[axis], vertices[i].pos[axis]) : vertices[i].pos[axis];
            hi[axis] = i ? std::max(hi[axis], vertices[i].pos[axis]) : vertices[i].pos[axis];
        }
    }
    float centre[3], radius2 = 0;
    for (int axis = 0; axis != 3; ++axis) {
        centre[axis] = (lo[axis] + hi[axis]) / 2;
        // One operation a statement: a fused multiply-add would change the bytes on some machines.
        const float half = hi[axis] - centre[axis];
        const float square = half * half;
        radius2 += square;
    }
    chunk_builder b;
    b.u8(4).u8(model_type).u16(0);
    b.vec3(lo[0], lo[1], lo[2]).vec3(hi[0], hi[1], hi[2]);
    b.vec3(centre[0], centre[1], centre[2]).f32(std::sqrt(radius2));
    return b;
}

chunk_builder description_payload(const std::string& source)
{
    ogf_description d;
    d.source = source;
    d.build = "make_samples";
    d.creator = d.modifier = "brakka";
    // A fixed date, so that the samples come out the same on every run: 2026-01-01.
    d.build_time = d.create_time = d.modify_time = 1767225600;
    return ogf4_description_payload(d);
}

// Chunk 13 with each bone's box: no rotation, centred on the bone, 10 cm each way.
chunk_builder bone_names_payload(const std::vector<ogf_bone>& bones)
{
    chunk_builder b;
    b.u32(uint32_t(bones.size()));
    for (const ogf_bone& bone : bones) {
        b.str(bone.name).str(bone.parent);
        b.vec3(1, 0, 0).vec3(0, 1, 0).vec3(0, 0, 1);
        b.vec3(0, 0, 0).vec3(0.1f, 0.1f, 0.1f);
    }
    return b;
}

std::vector<ogf_bone> make_bones(const std::vector<bone_place>& places)
{
    std::vector<ogf_bone> bones;
    for (const bone_place& p : places) {
        ogf_bone bone;
        bone.name = p.name;
        bone.parent = p.parent;
        bone.gamemtl = "materials\\human";
        bone.shape_fill = 0;  // no collision shape
        bone.joint_type = 0;
        std::fill(std::begin(bone.joint_values), std::end(bone.joint_values), 0.0f);
        bone.ik_flags = 0;
        bone.break_force = bone.break_torque = bone.friction = 0;
        std::fill(std::begin(bone.bind_rotate), std::end(bone.bind_rotate), 0.0f);
        std::copy(std::begin(p.offset), std::end(p.offset), std::begin(bone.bind_offset));
        bone.mass = p.mass;
        std::fill(std::begin(bone.center_of_mass), std::end(bone.center_of_mass), 0.0f);
        bones.push_back(bone);
    }
    return bones;
}

// A skinned child (type 5) with its texture and the engine's model shader.
chunk_builder child_model(uint32_t format, const std::vector<ogf_vertex>& vertices,
                          const std::vector<uint16_t>& indices, const std::string& texture)
{
    chunk_builder b;
    b.chunk(ogf_chunk_header, header_payload(mt4_plain_2, vertices));
    b.chunk(ogf4_chunk_texture, ogf_texture_payload(texture, "models\\model"));
    b.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(format, vertices));
    b.chunk(ogf4_chunk_indices, ogf4_indices_payload(indices));
    return b;
}

// A quaternion of a turn by angle radians about the engine's x axis, as the motion keys
// store it (rounded to whole steps, which keeps a machine's last bit of sine out of the file).
std::array<int16_t, 4> turn_x(double angle)
{
    return {int16_t(std::lround(std::sin(angle / 2) * 32767)), 0, 0, int16_t(std::lround(std::cos(angle / 2) * 32767))};
}

ogf_track still(const float offset[3])
{
    ogf_track t;
    t.flags = 0x02;
    std::copy(offset, offset + 3, t.constant);
    return t;
}

// A bone swinging about x through +-amplitude over the frames, one full period, in place.
ogf_track swing(const float offset[3], unsigned frames, double amplitude, double phase)
{
    ogf_track t = still(offset);
    t.flags = 0x00;
    t.rotations.clear();
    for (unsigned k = 0; k != frames; ++k)
        t.rotations.push_back(turn_x(amplitude * std::sin(2 * std::numbers::pi * k / frames + phase)));
    return t;
}

const std::vector<bone_place> actor_places = {
    {"bip01_pelvis", "", {0, 0.9f, 0}, 10},
    {"bip01_spine", "bip01_pelvis", {0, 0.15f, 0}, 15},
    {"bip01_head", "bip01_spine", {0, 0.55f, 0}, 5},
    {"bip01_l_thigh", "bip01_pelvis", {0.1f, -0.05f, 0}, 8},
    {"bip01_r_thigh", "bip01_pelvis", {-0.1f, -0.05f, 0}, 8},
};

}  // namespace

std::vector<uint8_t> actor_ogf()
{
    enum { pelvis, spine, head, l_thigh, r_thigh };
    const std::vector<ogf_bone> bones = make_bones(actor_places);

    // The body: a torso skinned to the pelvis at the bottom and to the spine at the top, and two
    // legs that each follow their thigh.
    std::vector<ogf_vertex> body;
    std::vector<uint16_t> body_indices;
    const float torso_lo[3] = {-0.2f, 0.9f, -0.12f}, torso_hi[3] = {0.2f, 1.6f, 0.12f};
    add_box(body, body_indices, torso_lo, torso_hi, [](ogf_vertex& v, int corner) {
        const bool top = (corner >> 1) & 1;
        v.bones[0] = spine, v.bones[1] = pelvis;
        v.weights[0] = top ? 0.1f : 0.6f;  // the weight of the second bone
    });
    for (int side = 0; side != 2; ++side) {
        const float x = side ? -0.1f : 0.1f;
        const float lo[3] = {x - 0.08f, 0, -0.08f}, hi[3] = {x + 0.08f, 0.85f, 0.08f};
        const uint32_t thigh = side ? r_thigh : l_thigh;
        add_box(body, body_indices, lo, hi, [&](ogf_vertex& v, int corner) {
            const bool top = (corner >> 1) & 1;
            v.bones[0] = thigh, v.bones[1] = pelvis;
            v.weights[0] = top ? 0.25f : 0;
        });
    }
    // The head: one bone.
    std::vector<ogf_vertex> head_vertices;
    std::vector<uint16_t> head_indices;
    const float head_lo[3] = {-0.1f, 1.6f, -0.11f}, head_hi[3] = {0.1f, 1.85f, 0.11f};
    add_box(head_vertices, head_indices, head_lo, head_hi, [](ogf_vertex& v, int) { v.bones[0] = head; });

    // Two motions of the whole body: "idle" breathes with the spine, "walk" swings the legs and
    // carries the pelvis forward (8-bit translation steps).
    ogf_motion_set motions;
    ogf_partition all{"default", {}};
    for (uint32_t i = 0; i != bones.size(); ++i)
        all.bones.emplace_back(bones[i].name, i);
    motions.partitions = {all};

    ogf_motion idle;
    idle.name = "idle";
    idle.id = 0;
    idle.bone_or_part = 0;
    idle.length = 30;
    for (const ogf_bone& bone : bones)
        idle.tracks.push_back(still(bone.bind_offset));
    idle.tracks[spine] = swing(bones[spine].bind_offset, 30, 0.05, 0);

    ogf_motion walk;
    walk.name = "walk";
    walk.id = 1;
    walk.bone_or_part = 0;
    walk.speed = 1.2f;
    walk.length = 20;
    walk.marks = {{"left_foot", {{0.0f, 0.1f}}}, {"right_foot", {{0.33f, 0.43f}}}};
    for (const ogf_bone& bone : bones)
        walk.tracks.push_back(still(bone.bind_offset));
    walk.tracks[l_thigh] = swing(bones[l_thigh].bind_offset, 20, 0.4, 0);
    walk.tracks[r_thigh] = swing(bones[r_thigh].bind_offset, 20, 0.4, std::numbers::pi);
    ogf_track& carried = walk.tracks[pelvis];
    carried.flags = 0x03;  // rotation still, translation moving
    carried.size[0] = carried.size[1] = carried.size[2] = 0.01f;
    std::copy(std::begin(bones[pelvis].bind_offset), std::end(bones[pelvis].bind_offset), carried.origin);
    for (unsigned k = 0; k != 20; ++k)  // 5 cm forward a frame, 1.5 m a second
        carried.steps.push_back({0, 0, int16_t(k * 5)});
    motions.motions = {idle, walk};

    std::vector<ogf_vertex> everything = body;
    everything.insert(everything.end(), head_vertices.begin(), head_vertices.end());
    chunk_builder file;
    file.chunk(ogf_chunk_header, header_payload(mt4_animated_skeleton, everything));
    file.chunk(ogf4_chunk_description, description_payload("actors\\actor.object"));
    file.open(ogf4_chunk_children);
    file.chunk(0, child_model(vf_2link_short, body, body_indices, "act\\act_body"));
    file.chunk(1, child_model(vf_1link_short, head_vertices, head_indices, "act\\act_head"));
    file.close();
    file.chunk(ogf4_chunk_user_data, chunk_builder().str("[sample]\nmade_by = make_samples"));
    file.chunk(ogf4_chunk_bone_names, bone_names_payload(bones));
    file.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(bones));
    file.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(motions));
    file.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(motions));
    return file.bytes();
}

std::vector<uint8_t> stalker_ogf()
{
    // The 45 bones of a Shadow of Chernobyl character, pelvis first; the arms and legs are
    // built side by side below.
    std::vector<bone_place> places = {
        {"bip01_pelvis", "", {0, 0.95f, 0}, 10},
        {"bip01_spine", "bip01_pelvis", {0, 0.1f, 0}, 8},
        {"bip01_spine1", "bip01_spine", {0, 0.15f, 0}, 8},
        {"bip01_spine2", "bip01_spine1", {0, 0.15f, 0}, 8},
        {"bip01_neck", "bip01_spine2", {0, 0.15f, 0}, 2},
        {"bip01_head", "bip01_neck", {0, 0.1f, 0}, 4},
        {"eye_left", "bip01_head", {0.03f, 0.08f, 0.08f}, 0.1f},
        {"eye_right", "bip01_head", {-0.03f, 0.08f, 0.08f}, 0.1f},
        {"eyelid_1", "bip01_head", {0, 0.1f, 0.09f}, 0.1f},
        {"eyelid_2", "bip01_head", {0, 0.06f, 0.09f}, 0.1f},
        {"jaw_1", "bip01_head", {0, 0.02f, 0.05f}, 0.3f},
    };
    for (int s = 0; s != 2; ++s) {
        const std::string p = s ? "bip01_r_" : "bip01_l_";
        const float x = s ? -1.0f : 1.0f;
        places.push_back({p + "clavicle", "bip01_spine2", {x * 0.05f, 0.12f, 0}, 1});
        places.push_back({p + "upperarm", p + "clavicle", {x * 0.15f, 0, 0}, 2});
        places.push_back({p + "forearm", p + "upperarm", {x * 0.28f, 0, 0}, 1.5f});
        places.push_back({p + "hand", p + "forearm", {x * 0.25f, 0, 0}, 0.5f});
        // Three fingers of three joints each: finger0, finger01, finger02, ...
        for (int f = 0; f != 3; ++f) {
            std::string parent = p + "hand";
            for (int j = 0; j != 3; ++j) {
                std::string finger = p + "finger" + std::to_string(f) + (j ? std::to_string(j) : "");
                places.push_back({finger, parent, {x * (j ? 0.03f : 0.08f), 0, 0.02f * float(f - 1)}, 0.05f});
                parent = finger;
            }
        }
    }
    for (int s = 0; s != 2; ++s) {
        const std::string p = s ? "bip01_r_" : "bip01_l_";
        const float x = s ? -1.0f : 1.0f;
        places.push_back({p + "thigh", "bip01_pelvis", {x * 0.1f, -0.05f, 0}, 8});
        places.push_back({p + "calf", p + "thigh", {0, -0.45f, 0}, 4});
        places.push_back({p + "foot", p + "calf", {0, -0.42f, 0}, 1});
        places.push_back({p + "toe0", p + "foot", {0, -0.05f, 0.12f}, 0.3f});
    }
    if (places.size() != 45) {
        std::fprintf(stderr, "make_samples: the character skeleton has %zu bones, not 45\n", places.size());
        std::abort();
    }
    const std::vector<ogf_bone> bones = make_bones(places);

    // A token body: one box around the spine, skinned to the spine.
    std::vector<ogf_vertex> vertices;
    std::vector<uint16_t> indices;
    const float lo[3] = {-0.2f, 1.0f, -0.12f}, hi[3] = {0.2f, 1.45f, 0.12f};
    add_box(vertices, indices, lo, hi, [](ogf_vertex& v, int) { v.bones[0] = 1; });

    chunk_builder file;
    file.chunk(ogf_chunk_header, header_payload(mt4_animated_skeleton, vertices));
    file.chunk(ogf4_chunk_description, description_payload("actors\\stalker.object"));
    file.open(ogf4_chunk_children);
    file.chunk(0, child_model(vf_1link_short, vertices, indices, "act\\act_stalker"));
    file.close();
    file.chunk(ogf4_chunk_bone_names, bone_names_payload(bones));
    file.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(bones));
    // The character's motions live in a motion file of their own.
    file.chunk(ogf4_chunk_motion_ref, chunk_builder().str("stalker_animation"));
    return file.bytes();
}

std::vector<uint8_t> barrel_ogf()
{
    // Eight staves, a lid and a bottom; the side's texture wraps once around. The directions
    // of the staves are written out, so that the file does not hang on a machine's cosine.
    const int sides = 8;
    const float r2 = 0.70710678f;
    const float dir[sides + 1][2] = {{1, 0},     {r2, r2}, {0, 1},    {-r2, r2}, {-1, 0},
                                     {-r2, -r2}, {0, -1},  {r2, -r2}, {1, 0}};
    const float radius = 0.3f, height = 0.9f;
    std::vector<ogf_vertex> vertices;
    std::vector<uint16_t> indices;
    for (int i = 0; i <= sides; ++i) {
        for (int top = 0; top != 2; ++top) {
            ogf_vertex v;
            v.pos[0] = radius * dir[i][0], v.pos[1] = top ? height : 0, v.pos[2] = radius * dir[i][1];
            v.norm[0] = dir[i][0], v.norm[1] = 0, v.norm[2] = dir[i][1];
            v.uv[0] = float(i) / sides, v.uv[1] = top ? 0.0f : 1.0f;
            vertices.push_back(v);
        }
    }
    for (int i = 0; i != sides; ++i) {
        const uint16_t b0 = uint16_t(2 * i), t0 = uint16_t(b0 + 1), b1 = uint16_t(b0 + 2), t1 = uint16_t(b0 + 3);
        indices.insert(indices.end(), {b0, t0, b1, b1, t0, t1});
    }
    for (int top = 0; top != 2; ++top) {
        const uint16_t centre = uint16_t(vertices.size());
        ogf_vertex c;
        c.pos[1] = top ? height : 0;
        c.norm[1] = top ? 1.0f : -1.0f;
        c.uv[0] = c.uv[1] = 0.5f;
        vertices.push_back(c);
        for (int i = 0; i != sides; ++i) {
            ogf_vertex v = c;
            v.pos[0] = radius * dir[i][0], v.pos[2] = radius * dir[i][1];
            v.uv[0] = 0.5f + 0.5f * dir[i][0], v.uv[1] = 0.5f + 0.5f * dir[i][1];  // the halving is exact
            vertices.push_back(v);
        }
        for (int i = 0; i != sides; ++i) {
            const uint16_t r0 = uint16_t(centre + 1 + i), r1 = uint16_t(centre + 1 + (i + 1) % sides);
            if (top)
                indices.insert(indices.end(), {centre, r1, r0});
            else
                indices.insert(indices.end(), {centre, r0, r1});
        }
    }
    chunk_builder file;
    file.chunk(ogf_chunk_header, header_payload(mt4_plain, vertices));
    file.chunk(ogf4_chunk_description, description_payload("props\\barrel.object"));
    file.chunk(ogf4_chunk_texture, ogf_texture_payload("prop\\prop_barrel", "models\\model"));
    file.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, vertices));
    file.chunk(ogf4_chunk_indices, ogf4_indices_payload(indices));
    return file.bytes();
}

std::vector<uint8_t> grass_dm()
{
    // Two upright quads crossed at right angles, 40 cm wide and 30 cm tall, each showing the
    // whole texture.
    std::vector<ogf_vertex> vertices;
    std::vector<uint16_t> indices;
    for (int q = 0; q != 2; ++q) {
        const uint16_t first = uint16_t(vertices.size());
        for (int i = 0; i != 4; ++i) {
            const float along = (i & 1) ? 0.2f : -0.2f;
            ogf_vertex v;
            v.pos[0] = q ? 0 : along, v.pos[1] = (i & 2) ? 0.3f : 0, v.pos[2] = q ? along : 0;
            v.uv[0] = float(i & 1), v.uv[1] = (i & 2) ? 0.0f : 1.0f;
            vertices.push_back(v);
        }
        indices.insert(indices.end(), {first, uint16_t(first + 2), uint16_t(first + 1), uint16_t(first + 1),
                                       uint16_t(first + 2), uint16_t(first + 3)});
    }
    return dm_file("details\\blend", "detail\\detail_grass", 0, 0.5f, 1.5f, vertices, indices);
}

}  // namespace brakka
