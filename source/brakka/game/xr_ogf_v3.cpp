/*
 * Fills a model from the chunks of a format 3 file and rebuilds what is stored in another form:
 * full-detail indices from vertex splits, parent-relative bind poses, and envelope keys from
 * packed rotations. load reads the header and picks the readers for the model type; these build on
 * each other, from read_base through read_hierarchy and read_rigid_skeleton to
 * read_animated_skeleton. Their order matters: bones are linked before their poses are converted,
 * poses are final before child vertices are moved through them, and motions are defined before
 * their keys, which find them by name.
 */
#include "xr_ogf_v3.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "xr_file_system.h"
#include "xr_log.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"

namespace brakka {

namespace {

// A reader opened with found is tested for null before use; one opened with found_required is used
// without a test.
constexpr unsigned found = chunk_plain;
constexpr unsigned found_required = chunk_plain | chunk_required;

// Smallest records, by which a count is distrusted before its places are made.
constexpr size_t min_motion_params_0 = 1 + 1 + 2 + 2 + 16 + 1;  // empty name
// The zero byte of an empty name, u32 flags, two 16-bit numbers and four 4-byte values: 25 bytes,
// against 23 for the older form.
constexpr size_t min_motion_params_1 = 1 + 4 + 2 + 2 + 16;
constexpr size_t min_bone_record = 1 + 1 + ogf3_bone_box_size;

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// A linked child is found beside its model: its stored name may go down into folders but
// neither up nor to another drive or the root, so that a file cannot make the loader read
// files elsewhere on the machine.
bool stays_below_folder(std::string_view name)
{
    // An empty name would give the folder itself as the path, a leading separator the root, and a
    // colon a drive.
    if (name.empty() || is_separator(name[0]) || name.find(':') != std::string_view::npos)
        return false;
    size_t start = 0;
    // The end itself is still a valid start: after a trailing separator one last, empty part is
    // looked at before the loop stops.
    while (start <= name.size()) {
        size_t end = start;
        while (end != name.size() && !is_separator(name[end]))
            ++end;
        // Only a whole part counts: "a..b" passes, "a/../b" does not.
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The bind pose of a bone as a matrix: the rotation of the angles turned the other way, then
// the offset, in single precision.
xr_matrix bind_pose_matrix(const xr_vector3& rotate, const xr_vector3& offset)
{
    // convert_bind_poses takes angles out of a matrix of this layout again, so the signs and
    // places of the terms here and the atan2 calls there must change together.
    const f32 cx = std::cos(-rotate.x), sx = std::sin(-rotate.x);
    const f32 cy = std::cos(-rotate.y), sy = std::sin(-rotate.y);
    const f32 cz = std::cos(-rotate.z), sz = std::sin(-rotate.z);
    xr_matrix m;
    m._11 = cz * cy - sx * sy * sz;
    m._12 = -sz * cx;
    m._13 = sz * cy * sx + cz * sy;
    m._14 = 0;
    m._21 = sx * sy * cz + sz * cy;
    m._22 = cz * cx;
    m._23 = sz * sy - sx * cy * cz;
    m._24 = 0;
    m._31 = -cx * sy;
    m._32 = sx;
    m._33 = cx * cy;
    m._34 = 0;
    // The offset stands in the fourth row, where convert_bind_poses reads it back.
    m._41 = offset.x;
    m._42 = offset.y;
    m._43 = offset.z;
    m._44 = 1;
    return m;
}

// Threshold below which the pitch is taken as +-90 degrees (2^-19).
constexpr f32 bind_angle_epsilon = 1.9073486e-6f;

void insert_rotation(xr_bone_motion& bm, f32 t, s16 x, s16 y, s16 z, s16 w)
{
    // The decoded x angle belongs to the y envelope and the decoded y angle to the x envelope;
    // only z keeps its letter.
    const xr_vector3 a = ogf_quaternion_angles(x, y, z, w);
    bm.envelope(xr_bone_motion::env_rotation_y).insert_key(t, a.x);
    bm.envelope(xr_bone_motion::env_rotation_x).insert_key(t, a.y);
    bm.envelope(xr_bone_motion::env_rotation_z).insert_key(t, a.z);
}

void insert_translation(xr_bone_motion& bm, f32 t, f32 x, f32 y, f32 z)
{
    bm.envelope(xr_bone_motion::env_position_x).insert_key(t, x);
    bm.envelope(xr_bone_motion::env_position_y).insert_key(t, y);
    bm.envelope(xr_bone_motion::env_position_z).insert_key(t, z);
}

f32 key_time(u32 k)
{
    // Thirty frames make a second: frame 45 lies at 1.5.
    return f32(k) / 30.0f;
}

}  // namespace

// Bones ----------------------------------------------------------------------------------------

void xr_ogf_v3::bone_io::read_name(xr_reader& r)
{
    r.read_string(m_name);
    // The parent is only a name here; read_rigid_skeleton calls link_bones once all bones have
    // been read.
    r.read_string(m_parent_name);
    m_vmap_name = m_name;
    // The bounding box becomes the shape's box; the word before it marks a box shape.
    r.need(ogf3_bone_box_size);
    m_shape.word = 1;
    for (f32& f : m_shape.box_rotate)
        f = r.r_float();
    read_vector3(r, m_shape.box_translate);
    read_vector3(r, m_shape.box_halfsize);
    // A pose without rotation or offset, which the bone keeps when the file has no IK data.
    m_bind_rotate = {0, 0, 0};
    m_bind_offset = {0, 0, 0};
    m_bind_length = 0.5f;
}

void xr_ogf_v3::bone_io::read_ik_data(xr_reader& r, u32 chunk_id)
{
    // Only the newest form has a version word, and it stands at the head of each bone's record,
    // not once for the chunk.
    if (chunk_id == ogf3_chunk_ik_data_2) {
        u32 version = r.r_u32();
        check(version == ogf3_ik_record_version, "IK record version %u where 1 is read", version);
    }
    r.read_string(m_gamemtl);
    // Replaces the box shape that read_name made from the bounding box.
    m_shape.load(r);

    // The joint block: bone data chunk 6's payload, then (in the newer forms) the IK flags,
    // the break force and torque and the friction.
    read_joint_ik_data(r, m_ik_data);
    // The oldest form stores none of these four values and the middle one no friction, so they are
    // zeroed before the form is looked at.
    m_ik_flags = 0;
    m_break_force = 0;
    m_break_torque = 0;
    m_friction = 0;
    if (chunk_id != ogf3_chunk_ik_data_0) {
        m_ik_flags = r.r_u32();
        m_break_force = r.r_float();
        m_break_torque = r.r_float();
        if (chunk_id == ogf3_chunk_ik_data_2)
            m_friction = r.r_float();
    }

    read_bind_pose_and_mass(r, *this);
}

// Partitions -----------------------------------------------------------------------------------

void xr_ogf_v3::partition_io::read(xr_reader& r, u16 form, const xr_bone_vec& bones)
{
    r.read_string(m_name);
    u16 count = r.r_u16();
    m_bones.clear();
    for (u16 i = 0; i != count; ++i) {
        // In every form the partition keeps bone names. Forms 1 and 3 look them up by index, so
        // the bones must have been read by now.
        switch (form) {
        case 1: {
            u32 index = r.r_u32();
            check(index < bones.size(), "partition %s names bone %u of %zu", m_name.c_str(), index, bones.size());
            m_bones.push_back(bones[index]->name());
            break;
        }
        case 2:
            m_bones.push_back(r.read_string());
            break;
        case 3: {
            std::string name = r.read_string();
            u32 index = r.r_u32();
            check(index < bones.size(), "partition %s names bone %u of %zu", m_name.c_str(), index, bones.size());
            // Form 3 stores name and index together, and the two must mean the same bone.
            check(bones[index]->name() == name, "partition %s names bone %u %s, which is called %s", m_name.c_str(),
                  index, name.c_str(), bones[index]->name().c_str());
            m_bones.push_back(std::move(name));
            break;
        }
        default:
            unexpected_path("partition form %u where 1, 2 or 3 is read", unsigned(form));
        }
    }
}

// Motions --------------------------------------------------------------------------------------

u16 xr_ogf_v3::motion_io::read_params_0(xr_reader& r)
{
    r.read_string(m_name);
    u8 kind = r.r_u8();
    // The older form has no flags word: a kind of 0 stands for the fx flag, and a byte after the
    // common body for stop-at-end. Both are folded into the bits that read_params_1 reads as one
    // word.
    m_flags = kind == 0 ? u32(flag_fx) : 0;
    u16 id = read_motion_def_body(r, *this);
    if (r.r_u8() != 0)
        m_flags |= flag_stop_at_end;
    return id;
}

u16 xr_ogf_v3::motion_io::read_params_1(xr_reader& r)
{
    r.read_string(m_name);
    m_flags = r.r_u32();
    return read_motion_def_body(r, *this);
}

void xr_ogf_v3::motion_io::read_keys(xr_reader& r, const xr_bone_vec& bones, u32 chunk_id)
{
    // The bits outside the mask are dropped and take no part in the frame count.
    const u32 frames = r.r_u32() & ogf4_motion_length_mask;
    // A motion without frames gives tracks without bytes: every bone would cost a track that
    // no data pays for.
    check(chunk_id != ogf3_chunk_motions_0 || frames != 0 || bones.empty(), "motion %s has no frames", m_name.c_str());
    m_frame_start = 0;
    m_frame_end = s32(frames);
    // A second set of keys for the same motion replaces the first instead of adding tracks to it.
    m_bone_motions.clear();
    m_bone_motions.reserve(bones.size());
    // Tracks carry neither name nor number: they follow each other in the order of the bones, so
    // each reader must consume exactly its own track or all later bones get wrong data.
    for (const auto& bone : bones) {
        auto bm = std::make_unique<bone_motion_io>(bone->name());
        // The key readers insert straight into the envelopes, so these must exist first.
        bm->create_envelopes();
        if (chunk_id == ogf3_chunk_motions_0)
            bm->read_0(r, frames);
        else
            bm->read_1(r, frames);
        m_bone_motions.push_back(std::move(bm));
    }
}

void xr_ogf_v3::bone_motion_io::read_0(xr_reader& r, u32 frames)
{
    constexpr size_t frame_size = 8 + 12;
    // Dividing the bytes left, rather than multiplying the frames, keeps a large count from
    // wrapping: 100 bytes left allow 5 frames of 20.
    check(frames <= r.remaining() / frame_size, "%u frames of %zu bytes where %zu bytes are left", frames, frame_size,
          r.remaining());
    for (u32 k = 0; k != frames; ++k) {
        const f32 t = key_time(k);
        // Declarations are initialised from left to right, which keeps the reads in file order. As
        // arguments of one call their order would be unspecified.
        s16 x = r.r_s16(), y = r.r_s16(), z = r.r_s16(), w = r.r_s16();
        insert_rotation(*this, t, x, y, z, w);
        f32 px = r.r_float(), py = r.r_float(), pz = r.r_float();
        insert_translation(*this, t, px, py, pz);
    }
}

void xr_ogf_v3::bone_motion_io::read_1(xr_reader& r, u32 frames)
{
    const u8 translated = r.r_u8();
    // These four bytes, and the four before the translation steps, are passed over without being
    // interpreted.
    r.advance(4);
    check(frames <= r.remaining() / 8, "%u rotation keys where %zu bytes are left", frames, r.remaining());
    for (u32 k = 0; k != frames; ++k) {
        s16 x = r.r_s16(), y = r.r_s16(), z = r.r_s16(), w = r.r_s16();
        insert_rotation(*this, key_time(k), x, y, z, w);
    }
    if (translated != 0) {
        r.advance(4);
        check(frames <= r.remaining() / 3, "%u translation steps where %zu bytes are left", frames, r.remaining());
        // The steps come before the size and origin that scale them, so their place is kept and
        // they are decoded after both are read.
        const u8* steps = r.pointer();
        r.advance(size_t(frames) * 3);
        xr_vector3 size, origin;
        read_vector3(r, size);
        read_vector3(r, origin);
        for (u32 k = 0; k != frames; ++k) {
            // The bytes are signed: 246 is -10, which with size 0.01 and origin 1 gives 0.9.
            const f32 sx = f32(s8(steps[k * 3 + 0]));
            const f32 sy = f32(s8(steps[k * 3 + 1]));
            const f32 sz = f32(s8(steps[k * 3 + 2]));
            insert_translation(*this, key_time(k), sx * size.x + origin.x, sy * size.y + origin.y,
                               sz * size.z + origin.z);
        }
    } else {
        xr_vector3 t;
        read_vector3(r, t);
        // The constant position is offered once per frame, but the insertion leaves out repeats of
        // a stepped key, so one key per axis remains, or none without frames.
        for (u32 k = 0; k != frames; ++k)
            insert_translation(*this, key_time(k), t.x, t.y, t.z);
    }
}

// The model ------------------------------------------------------------------------------------

xr_ogf_v3::xr_ogf_v3() : xr_ogf_versioned(3, ogf3_type_info) {}

xr_ogf_v3::~xr_ogf_v3() = default;

void xr_ogf_v3::clear()
{
    xr_ogf::clear();
    // From here on the fields belong to the progressive map and what read_progressive_map builds
    // from it.
    m_base_vertices = 0;
    m_pmap_reserved = 0;
    m_vertex_splits.clear();
    m_split_fixup_count = 0;
    m_split_fixups.clear();
    m_lod0_indices.clear();
}

bool xr_ogf_v3::has_description() const
{
    // The answer does not depend on the file: it is the same after read_base has read a
    // description record.
    return false;
}

u32 xr_ogf_v3::texture_id() const
{
    return m_texture_id;
}

u32 xr_ogf_v3::shader_id() const
{
    return m_shader_id;
}

std::unique_ptr<xr_reader> xr_ogf_v3::find(xr_reader& r, u32 chunk_id)
{
    // find asks for the chunk with the found flag, while open leaves the flags to open_chunk's
    // default. Both mark the chunk as loaded only when it is there.
    std::unique_ptr<xr_reader> s = r.open_chunk(chunk_id, found);
    if (s)
        set_chunk_loaded(chunk_id);
    return s;
}

std::unique_ptr<xr_reader> xr_ogf_v3::open(xr_reader& r, u32 chunk_id)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(chunk_id);
    if (s)
        set_chunk_loaded(chunk_id);
    return s;
}

void xr_ogf_v3::load(xr_reader& r)
{
    // Declared first, so that the count goes down again on every way out, a raise included.
    nesting_guard nesting;

    std::unique_ptr<xr_reader> s = r.open_chunk(ogf_chunk_header, found_required);
    m_version = s->r_u8();
    m_model_type = s->r_u8();
    // The header's single id serves as both until read_base finds a chunk with separate ones.
    m_texture_id = m_shader_id = s->r_u16();
    set_chunk_loaded(ogf_chunk_header);

    switch (m_model_type) {
    case mt3_plain:
        read_visual(r);
        break;
    case mt3_hierarchy:
        read_hierarchy(r);
        break;
    case mt3_progressive:
        // The geometry comes first: the map takes its split count from the vertices and starts
        // from the index list.
        read_visual(r);
        read_progressive_map(r);
        break;
    case mt3_progressive_skinned:
        read_skinned_check(r);
        read_visual(r);
        read_progressive_map(r);
        break;
    case mt3_animated_skeleton:
        read_animated_skeleton(r);
        break;
    case mt3_unsupported_6:
        read_base(r);
        if (r.open_chunk(ogf3_chunk_dperf, found))
            unimplemented_path("model type 6 is not supported");
        unexpected_path("model type 6 without chunk 0x%04x", unsigned(ogf3_chunk_dperf));
    case mt3_skinned:
        read_skinned_check(r);
        read_visual(r);
        break;
    case mt3_required_geometry:
        // Unlike read_visual, this type does not look for references to external buffers: both
        // chunks must be in the model.
        read_base(r);
        // The temporary reader lives until the end of the full expression, so for the whole call.
        read_vertices(*r.open_chunk(ogf3_chunk_vertices, found_required));
        set_chunk_loaded(ogf3_chunk_vertices);
        read_indices(*r.open_chunk(ogf3_chunk_indices, found_required));
        set_chunk_loaded(ogf3_chunk_indices);
        break;
    case mt3_base_only:
        read_base(r);
        break;
    case mt3_base_lods:
        read_base(r);
        s = open(r, ogf3_chunk_lods);
        if (!s)
            unexpected_path("chunk 0x%04x (the LOD models) is missing", unsigned(ogf3_chunk_lods));
        read_embedded(*s, m_lods);
        break;
    case mt3_lod:
        read_hierarchy(r);
        s = r.open_chunk(ogf3_chunk_lod_faces, found_required);
        // All eight faces are stored as one block: 8 * 112 = 896 bytes.
        s->read_raw(m_lod_faces, sizeof m_lod_faces);
        set_chunk_loaded(ogf3_chunk_lod_faces);
        break;
    case mt3_tree:
        read_base(r);
        // A tree has no geometry chunks of its own here; both buffer references are required.
        read_buffer_ref(*r.open_chunk(ogf3_chunk_vb_ref, found_required), m_vb_ref);
        set_chunk_loaded(ogf3_chunk_vb_ref);
        read_buffer_ref(*r.open_chunk(ogf3_chunk_ib_ref, found_required), m_ib_ref);
        set_chunk_loaded(ogf3_chunk_ib_ref);
        s = r.open_chunk(ogf3_chunk_tree, found_required);
        // The transform is stored row by row, 16 * 4 = 64 bytes, and the two colour records of 20
        // bytes follow it.
        for (int i = 0; i != 4; ++i) {
            for (int j = 0; j != 4; ++j)
                m_tree_xform.at(i, j) = s->r_float();
        }
        for (ogf3_tree_colors& colors : m_tree_colors) {
            for (u32& v : colors.values)
                v = s->r_u32();
        }
        set_chunk_loaded(ogf3_chunk_tree);
        break;
    case mt3_rigid_skeleton:
        read_rigid_skeleton(r);
        break;
    default:
        unexpected_path("model type %u is not a type of format 3", unsigned(m_model_type));
    }

    // Types whose table value is 0 leave the flags word as it was.
    const xr_ogf_type_info* info = type_info();
    if (info && info->object_flags != 0)
        m_flags = info->object_flags;

    r.walk_chunks();
}

void xr_ogf_v3::read_base(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf3_chunk_bbox, found_required);
    read_vector3(*s, m_bbox.min);
    read_vector3(*s, m_bbox.max);
    set_chunk_loaded(ogf3_chunk_bbox);

    // The sphere is optional; without its chunk the present value stays, zero in a new or cleared
    // model.
    if ((s = find(r, ogf3_chunk_bsphere))) {
        read_vector3(*s, m_bsphere.center);
        m_bsphere.radius = s->r_float();
    }

    // Ids win over names: the chunk with the names is looked for only when there is none with ids,
    // and otherwise both strings stay as they were.
    if ((s = find(r, ogf3_chunk_texture_ids))) {
        m_texture_id = s->r_u32();
        m_shader_id = s->r_u32();
    } else if ((s = find(r, ogf3_chunk_texture))) {
        s->read_string(m_texture);
        s->read_string(m_shader);
    }

    if ((s = find(r, ogf3_chunk_description)))
        read_description_record(*s);
}

void xr_ogf_v3::read_visual(xr_reader& r)
{
    read_base(r);
    std::unique_ptr<xr_reader> s;
    // A reference is preferred to the model's own vertices when both are present. The indices
    // below decide on their own, so one buffer can be external and the other not.
    if ((s = find(r, ogf3_chunk_vb_ref))) {
        read_buffer_ref(*s, m_vb_ref);
    } else {
        read_vertices(*r.open_chunk(ogf3_chunk_vertices, found_required));
        set_chunk_loaded(ogf3_chunk_vertices);
    }
    if ((s = find(r, ogf3_chunk_ib_ref))) {
        read_buffer_ref(*s, m_ib_ref);
    } else {
        read_indices(*r.open_chunk(ogf3_chunk_indices, found_required));
        set_chunk_loaded(ogf3_chunk_indices);
    }
}

void xr_ogf_v3::read_vertices(xr_reader& r)
{
    // The file has the format before the count; read_v3_vertices takes them the other way round.
    u32 format = r.r_u32();
    u32 count = r.r_u32();
    m_vertices.read_v3_vertices(r, count, format);
}

void xr_ogf_v3::read_indices(xr_reader& r)
{
    u32 count = r.r_u32();
    m_indices.read_indices(r, count);
}

void xr_ogf_v3::read_skinned_check(xr_reader& r)
{
    // Only the format word is looked at, through a reader of its own; read_visual opens the chunk
    // again and reads it whole. The chunk is therefore not marked as loaded here.
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf3_chunk_vertices, found);
    check(s != nullptr, "a skinned model without chunk 0x%04x", unsigned(ogf3_chunk_vertices));
    u32 format = s->r_u32();
    check(format == vf_1link || format == vf_2link, "vertex format 0x%08x where a skinned one is read", format);
}

void xr_ogf_v3::read_progressive_map(xr_reader& r)
{
    std::unique_ptr<xr_reader> map = open(r, ogf3_chunk_pmap);
    if (!map)
        unexpected_path("chunk 0x%04x (the progressive map) is missing", unsigned(ogf3_chunk_pmap));

    std::unique_ptr<xr_reader> s = map->open_chunk(ogf3_pmap_vsplit_base, found_required);
    m_base_vertices = s->r_u32();
    m_pmap_reserved = s->r_u32();

    // An empty chunk cannot be told from a missing one; it is the right one when no vertex lies
    // above the base.
    s = map->open_chunk(ogf3_pmap_vsplits, found);
    // The number of splits is not stored but follows from the vertex count, which vertices in an
    // external buffer would leave at 0.
    check(loaded(ogf3_chunk_vertices), "a progressive map without vertices of its own");
    const u32 vertex_count = m_vertices.size();
    // Keeps the subtraction below from wrapping. With 100 vertices and 60 in the base, 40 splits
    // are read.
    check(m_base_vertices <= vertex_count, "%u base vertices of %u", m_base_vertices, vertex_count);
    const u32 split_count = vertex_count - m_base_vertices;
    if (s)
        s->read_array(split_count, m_vertex_splits);
    else if (split_count != 0)
        unexpected_path("sub-chunk %u of the progressive map is missing", unsigned(ogf3_pmap_vsplits));

    s = map->open_chunk(ogf3_pmap_fixups, found_required);
    m_split_fixup_count = s->r_u32();
    s->read_array(m_split_fixup_count, m_split_fixups);

    // Each split brings in the next vertex and points the fixups it owns (the top byte of its
    // record) at it; the coarse index list becomes the full-detail one.
    m_lod0_indices.assign(m_indices);
    u16* indices = m_lod0_indices.indices();
    const u32 index_count = m_lod0_indices.size();
    size_t p = 0;
    u16 v = u16(m_base_vertices);
    for (u32 split : m_vertex_splits) {
        // With 3 base vertices, splits owning 2 and 1 fixups, and fixups 4, 7, 2, the positions 4
        // and 7 get vertex 3 and position 2 gets vertex 4.
        const size_t m = split >> 24;
        // p never passes the end of the list, so the difference cannot wrap.
        check(m <= m_split_fixups.size() - p, "vertex split %u owns fixups past the %zu there are", unsigned(v),
              m_split_fixups.size());
        for (size_t f = p; f != p + m; ++f) {
            const u16 position = m_split_fixups[f];
            check(position < index_count, "fixup %zu points at index %u of %u", f, unsigned(position), index_count);
            // A later split may write the same position again and then wins, so the splits must be
            // applied in file order.
            indices[position] = v;
        }
        p += m;
        ++v;
    }
}

void xr_ogf_v3::read_embedded(xr_reader& s, xr_ogf_vec& models)
{
    // Each sub-chunk is a whole model with a header of its own, so load calls itself here and the
    // nesting guard counts the level.
    s.read_chunks(
        models, [] { return std::make_unique<xr_ogf_v3>(); },
        [](xr_ogf_v3& model, xr_reader& sub) { model.load(sub); });
}

void xr_ogf_v3::read_hierarchy(xr_reader& r)
{
    read_base(r);
    std::unique_ptr<xr_reader> s;
    // Three sources of children are tried in turn: numbers of models elsewhere, embedded models,
    // linked files. The first one found is the only one read, and the last is required when the
    // others are absent.
    if ((s = find(r, ogf3_chunk_child_refs))) {
        u32 count = s->r_u32();
        s->read_array(count, m_child_refs);
    } else if ((s = open(r, ogf3_chunk_children))) {
        // For a skeleton the chunk still counts as loaded, but the list stays empty and
        // move_child_vertices then has nothing to do.
        if (!m_skeleton_only)
            read_embedded(*s, m_children);
    } else {
        read_linked_children(r);
    }
}

void xr_ogf_v3::read_linked_children(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf3_chunk_linked_children, found_required);
    set_chunk_loaded(ogf3_chunk_linked_children);
    u32 count = s->r_u32();
    // Every name takes at least its zero byte.
    check(count <= s->remaining(), "%u linked children where %zu bytes are left", count, s->remaining());

    std::string folder;
    // A folder too long to split would be another folder (the split says why).
    if (!xr_file_system::split_path(m_path.c_str(), &folder))
        throw xr_error();
    const xr_file_system& fs = xr_file_system::instance();
    for (u32 i = 0; i != count; ++i) {
        std::string name = s->read_string();
        if (!stays_below_folder(name)) {
            log_message("linked child %s is not beside the model: skipped", name.c_str());
            // One unsuitable name costs only that child; the rest of the list is still read.
            continue;
        }
        std::string path = folder + name;
        std::unique_ptr<xr_reader> file = fs.open_reader(path.c_str());
        // A file that does not open is left out, whereas one that opens but has a format error
        // fails the load of the parent too.
        if (!file)
            continue;
        auto child = std::make_unique<xr_ogf_v3>();
        child->load(*file);
        m_children.push_back(std::move(child));
    }
}

void xr_ogf_v3::read_rigid_skeleton(xr_reader& r)
{
    read_hierarchy(r);

    std::unique_ptr<xr_reader> s;
    if ((s = open(r, ogf3_chunk_user_data)))
        s->read_string(m_user_data);

    read_bone_names(*r.open_chunk(ogf3_chunk_bone_names, found_required));
    set_chunk_loaded(ogf3_chunk_bone_names);
    // Must come before read_ik_data, whose conversion of poses walks the parent and child links.
    link_bones();

    read_ik_data(r);
    // The conversion may have changed the poses, and move_child_vertices uses the transforms made
    // from them.
    calculate_bind_transforms();
    move_child_vertices();
}

void xr_ogf_v3::read_bone_names(xr_reader& r)
{
    u32 count = r.r_u32();
    // Checked before the reserve, so that the memory asked for stays in proportion to the bytes
    // there are.
    check(count <= r.remaining() / min_bone_record, "%u bones where %zu bytes are left", count, r.remaining());
    m_bones.reserve(count);
    for (u32 i = 0; i != count; ++i) {
        // Every bone put into the list here is a bone_io; the cast in read_ik_data relies on it.
        auto bone = std::make_unique<bone_io>();
        bone->read_name(r);
        m_bones.push_back(std::move(bone));
    }
}

void xr_ogf_v3::read_ik_data(xr_reader& r)
{
    u32 chunk_id = 0;
    std::unique_ptr<xr_reader> s;
    // The newest form is tried first and only one is read. Its id is kept, because it decides
    // which fields each record has.
    for (u32 id : {ogf3_chunk_ik_data_2, ogf3_chunk_ik_data_1, ogf3_chunk_ik_data_0}) {
        if ((s = open(r, id))) {
            chunk_id = id;
            break;
        }
    }
    if (!s)
        return;
    // The records have no names and follow in bone order through one shared reader, so a record
    // read too short or too long would shift all later ones; the check after the loop demands that
    // the chunk ends with the last bone.
    for (const auto& bone : m_bones)
        static_cast<bone_io&>(*bone).read_ik_data(*s, chunk_id);
    check(s->eof(), "%zu bytes behind the IK data of the %zu bones", s->remaining(), m_bones.size());
    // Only the oldest form gives the poses in model space; the newer ones are kept as read.
    if (chunk_id == ogf3_chunk_ik_data_0)
        convert_bind_poses();
}

void xr_ogf_v3::convert_bind_poses()
{
    xr_bone* root = nullptr;
    for (const auto& bone : m_bones) {
        if (bone->is_root()) {
            root = bone.get();
            break;
        }
    }
    if (!root)
        return;

    // Children before their parent: a parent's pose must still be in model space when its
    // children are turned into its space. An explicit stack, because a chain of bones can be
    // as long as the file allows.
    struct pending {
        xr_bone* bone;
        bool children_done;
    };
    std::vector<pending> stack{{root, false}};
    while (!stack.empty()) {
        pending& top = stack.back();
        // top refers into the vector, and the pushes below can move its storage. So the bone is
        // copied and the mark set before them, and top is not used afterwards.
        xr_bone* bone = top.bone;
        if (!top.children_done) {
            top.children_done = true;
            const std::vector<xr_bone*>& children = bone->children();
            // Pushed in reverse, so that the first child is taken from the stack first.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back({*it, false});
            continue;
        }
        stack.pop_back();
        xr_bone* parent = bone->parent();
        // The root has no parent space to be turned into and keeps its pose.
        if (!parent)
            continue;

        const xr_matrix c = bind_pose_matrix(bone->bind_rotate(), bone->bind_offset());
        const xr_matrix p = bind_pose_matrix(parent->bind_rotate(), parent->bind_offset());
        xr_matrix inverse_c, l;
        // Parent pose times inverted child pose, inverted again, is the child seen from its
        // parent. Without rotation, a parent at height 1 and a child at 3 give 1 - 3 = -2,
        // inverted 2: the child lies 2 above its parent.
        inverse_c.invert_affine(c);
        l.multiply(p, inverse_c);
        l.invert_affine(l);

        bone->bind_offset() = {l._41, l._42, l._43};
        xr_vector3& angles = bone->bind_rotate();
        // In the layout of bind_pose_matrix, _12 and _22 are the sine and cosine of z, each times
        // the cosine of x, so their length is the size of that cosine.
        const f32 len = std::sqrt(l._12 * l._12 + l._22 * l._22);
        if (len > bind_angle_epsilon) {
            angles.x = std::atan2(-l._32, len);
            angles.y = std::atan2(l._31, l._33);
            angles.z = std::atan2(l._12, l._22);
        } else {
            // With x at 90 degrees, y and z turn about the same axis and cannot be told apart: z
            // is set to 0 and y takes the whole turn.
            angles.x = std::atan2(-l._32, len);
            angles.y = std::atan2(-l._13, l._11);
            angles.z = 0;
        }
    }
}

void xr_ogf_v3::move_child_vertices()
{
    for (size_t c = 0; c != m_children.size(); ++c) {
        xr_vbuf& vb = m_children[c]->vertices();
        const u32 count = vb.size();
        // Children without vertices of their own, such as those that refer to an external buffer,
        // have nothing to move.
        if (count == 0)
            continue;
        check(vb.has_influences(), "child %zu of a rigid skeleton has vertices without bones", c);
        xr_vector3* points = vb.points();
        const vertex_influence* influences = vb.influences();
        for (u32 i = 0; i != count; ++i) {
            const vertex_influence& influence = influences[i];
            check(influence.count != 0, "vertex %u of child %zu has no bone", i, c);
            // Only the first influence decides, even when a vertex has more.
            const u32 bone = influence.entries[0].bone;
            check(bone < m_bones.size(), "vertex %u of child %zu names bone %u of %zu", i, c, bone, m_bones.size());
            // The points are overwritten in place, so this must run once per load: a second run
            // would transform them twice.
            points[i] = m_bones[bone]->bind_xform().transform_point(points[i]);
        }
    }
}

void xr_ogf_v3::read_animated_skeleton(xr_reader& r)
{
    read_rigid_skeleton(r);

    std::unique_ptr<xr_reader> s;
    // A model that names its motions by reference is finished here: neither definitions nor keys
    // are looked for.
    if ((s = open(r, ogf3_chunk_motion_ref))) {
        s->read_string(m_motion_refs);
        return;
    }

    if ((s = open(r, ogf3_chunk_smparams_1)))
        read_motion_params(*s, ogf3_chunk_smparams_1);
    else if ((s = open(r, ogf3_chunk_smparams_0)))
        read_motion_params(*s, ogf3_chunk_smparams_0);
    else
        read_motion_defs();

    // Definitions must be in place by now, since the keys are matched to them by name.
    if ((s = open(r, ogf3_chunk_motions_1)))
        read_motion_keys(*s, ogf3_chunk_motions_1);
    else if ((s = open(r, ogf3_chunk_motions_0)))
        read_motion_keys(*s, ogf3_chunk_motions_0);
    else
        check(false, "an animated model without motion keys (chunk 0x%04x or 0x%04x)", unsigned(ogf3_chunk_motions_1),
              unsigned(ogf3_chunk_motions_0));
}

void xr_ogf_v3::read_motion_params(xr_reader& params, u32 chunk_id)
{
    xr_reader* s = &params;
    // The older chunk has no form word; its partitions are read as form 1, bones by index.
    u16 form = 1;
    if (chunk_id == ogf3_chunk_smparams_1)
        form = s->r_u16();

    u16 partition_count = s->r_u16();
    s->read_sequence(
        partition_count, m_partitions, [] { return std::make_unique<partition_io>(); },
        [&](partition_io& part, xr_reader& pr) { part.read(pr, form, m_bones); });
    // A partition's id is its place in the list, not a stored value.
    for (size_t i = 0; i != m_partitions.size(); ++i)
        m_partitions[i]->set_id(u16(i));

    u16 motion_count = s->r_u16();
    const size_t min_size = chunk_id == ogf3_chunk_smparams_0 ? min_motion_params_0 : min_motion_params_1;
    check(motion_count <= s->remaining() / min_size, "%u motions where %zu bytes are left", unsigned(motion_count),
          s->remaining());
    m_motions.clear();
    // Motions go to the slot of their id, whatever their order in the file, so all slots are made
    // first and start out empty.
    m_motions.resize(motion_count);
    for (u16 i = 0; i != motion_count; ++i) {
        auto motion = std::make_unique<motion_io>();
        u16 id = chunk_id == ogf3_chunk_smparams_0 ? motion->read_params_0(*s) : motion->read_params_1(*s);
        check(id < motion_count, "motion %s has id %u of %u", motion->name().c_str(), unsigned(id),
              unsigned(motion_count));
        // A repeated id replaces the earlier motion and so leaves another slot empty: ids 0, 2, 2
        // of three motions leave slot 1 null, which the check after the loop reports.
        m_motions[id] = std::move(motion);
    }
    for (size_t i = 0; i != m_motions.size(); ++i)
        check(m_motions[i] != nullptr, "no motion has id %zu", i);
    check(s->eof(), "%zu bytes behind the motion parameters", s->remaining());
}

void xr_ogf_v3::read_motion_keys(xr_reader& keys, u32 chunk_id)
{
    xr_reader* s = &keys;
    // Sub-chunk 0 holds only the number of motions; sub-chunks 1 to that number hold one motion
    // each.
    std::unique_ptr<xr_reader> sub = s->open_chunk(0, found_required);
    const u32 count = sub->r_u32();
    check(count == m_motions.size(), "%u motions with keys where %zu are defined", count, m_motions.size());
    sub.reset();

    for (u32 i = 1; i <= count; ++i) {
        sub = s->open_chunk(i, found_required);
        const char* name = sub->skip_string();
        // The name at the head of the sub-chunk picks the motion, so keys may come in another
        // order than the definitions.
        static_cast<motion_io&>(motion_of_keys(name)).read_keys(*sub, m_bones, chunk_id);
        // Only the newer form has to end exactly with the last bone's track; bytes left over in
        // the older one are passed over.
        if (chunk_id == ogf3_chunk_motions_1)
            check(sub->eof(), "%zu bytes behind the keys of motion %s", sub->remaining(), name);
        sub.reset();
    }
}

}  // namespace brakka
