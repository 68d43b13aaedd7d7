/*
 * Turns the chunks of a v4 model, or of a stand-alone motion file, into bones, buffers,
 * partitions, motions and nested models. The header is read first because its model type picks the
 * group function, and the groups build on one another: the animated skeleton runs the rigid one,
 * which runs the hierarchy. IK records and motion tracks are matched to m_bones by position, so
 * that list must be complete before they are read. Motion keys find their definitions by name, so
 * the definitions come before the keys. Children and LOD models pass through the same load,
 * recursively.
 */
#include "xr_ogf_v4.h"

#include <cmath>
#include <cstring>

#include "xr_file_system.h"
#include "xr_log.h"
#include "xr_ogf4_keys.h"
#include "xr_reader.h"

namespace brakka {

namespace {

// Tells only whether the chunk is there: a result of 0 from find_chunk counts as absent and the
// compressed flag is dropped. A caller that needs the chunk stored plain has to ask for that when
// opening it.
bool has_chunk(xr_reader& r, u32 id)
{
    bool compressed;
    return r.find_chunk(id, compressed) != 0;
}

// Smallest byte counts of the records whose counts are checked before anything is allocated.
constexpr size_t min_bone_name_size = 1 + 1 + ogf4_bone_box_size;
constexpr size_t min_partition_bone_size = 1 + 4;
// Name terminator, flags, two 2-byte and four 4-byte values make 25 bytes, so a count of 100
// motions needs at least 2500 bytes left in the chunk.
constexpr size_t min_motion_def_size = 1 + 4 + 2 + 2 + 4 * 4;
constexpr size_t min_mark_size = 1 + 4;
// Flag byte, one constant rotation and one origin: the 21 bytes of a track in which neither
// channel is animated.
constexpr size_t min_track_size = 1 + 8 + 12;

}  // namespace

// Goes through the rotation matrix, computing just the elements the angles need. The result is
// ordered heading, pitch, bank, so a turn about y lands in angles.x: for (0, 23170, 0, 23170) m20
// is -1 and m22 is 0, which gives angles.x = -pi/2 and zero for the other two.
xr_vector3 ogf_quaternion_angles(s16 qx, s16 qy, s16 qz, s16 qw)
{
    constexpr f64 unit = 1.0 / 32767.0;
    const f64 x = qx * unit, y = qy * unit, z = qz * unit, w = qw * unit;
    // Dividing by the squared length normalises the quaternion here, so rounding to 16 bits does
    // not skew the matrix.
    const f64 s = 2.0 / (x * x + y * y + z * z + w * w);
    const f64 m00 = 1.0 - (y * y + z * z) * s;
    const f64 m01 = (x * y - z * w) * s;
    const f64 m02 = (x * z + y * w) * s;
    const f64 m11 = 1.0 - (x * x + z * z) * s;
    const f64 m20 = (x * z - y * w) * s;
    const f64 m21 = (y * z + x * w) * s;
    const f64 m22 = 1.0 - (x * x + y * y) * s;
    const f64 c = std::sqrt(m01 * m01 + m11 * m11);
    xr_vector3 angles;
    // c is the cosine of the pitch, and the threshold is 16 times the double epsilon. Below it m01
    // and m11 are mere rounding noise and would give a random bank.
    if (c > 3.552713678800501e-15) {
        angles.x = f32(std::atan2(m20, m22));
        angles.y = f32(std::atan2(-m21, c));
        angles.z = f32(std::atan2(m01, m11));
    } else {
        // With the pitch at a right angle, heading and bank turn about the same axis. The whole
        // turn goes into the heading, taken from m02 and m00, and the bank is fixed at 0.
        angles.x = f32(std::atan2(-m02, m00));
        angles.y = f32(std::atan2(-m21, c));
        angles.z = 0.0f;
    }
    return angles;
}

// Bones, partitions and motions.

void xr_ogf_v4::bone_io::read_name(xr_reader& r)
{
    r.read_string(m_name);
    r.read_string(m_parent_name);
    // The record holds just two strings, so there is no separate vmap name to read.
    m_vmap_name = m_name;
    r.advance(ogf4_bone_box_size);
}

void xr_ogf_v4::bone_io::read_ik_data(xr_reader& r)
{
    check(r.r_u32() == 1);
    r.read_string(m_gamemtl);
    // The 232 bytes include the version word already consumed above, so 228 must still follow the
    // material string.
    r.need(ogf4_ik_record_fixed_size - 4);
    m_shape.load(r);
    read_joint_ik_data(r, m_ik_data);
    m_ik_flags = r.r_u32();
    m_break_force = r.r_float();
    m_break_torque = r.r_float();
    m_friction = r.r_float();
    read_bind_pose_and_mass(r, *this);
}

// Serves two cases. When the bones are already known, each entry is a cross-check of id against
// name; in a motion file the list starts empty and the entries create the bones, with an id and a
// name but no parent or pose.
void xr_ogf_v4::partition_io::read(xr_reader& r, xr_bone_vec& bones)
{
    r.read_string(m_name);
    u16 count = r.r_u16();
    check(count <= r.remaining() / min_partition_bone_size);
    m_bones.reserve(count);
    for (u16 i = 0; i != count; ++i) {
        std::string name = r.read_string();
        u32 id = r.r_u32();
        // Bounds the resize below: no id can grow the list past 64 places.
        check(id < ogf4_max_partition_bone);
        // Growing leaves null places. With two bones present, id 5 makes the list six long and 2
        // to 4 stay null until other entries fill them; read_motion_params refuses the file if one
        // is still null after the last partition.
        if (bones.size() <= id)
            bones.resize(size_t(id) + 1);
        if (bones[id]) {
            check(bones[id]->name() == name);
        } else {
            auto bone = std::make_unique<bone_io>();
            bone->set_id(u16(id));
            bone->name() = name;
            bones[id] = std::move(bone);
        }
        m_bones.push_back(std::move(name));
    }
}

// The id is returned, not stored by position, because records need not stand in id order;
// read_motion_params uses it to place the motion.
u16 xr_ogf_v4::motion_io::read_params(xr_reader& r, u16 version)
{
    r.read_string(m_name);
    m_flags = r.r_u32();
    const u16 id = read_motion_def_body(r, *this);
    // Version 3 records end here. Reading a mark count from one would eat into the next motion's
    // name.
    if (version != ogf4_smparams_version_4)
        return id;
    u32 mark_count = r.r_u32();
    check(mark_count <= r.remaining() / min_mark_size);
    m_marks.reserve(mark_count);
    for (u32 i = 0; i != mark_count; ++i) {
        auto mark = std::make_unique<xr_motion_mark>();
        r.read_line(mark->name);
        u32 interval_count = r.r_u32();
        // An interval is two floats, 8 bytes. The check comes before the resize so that a bad
        // count cannot trigger a huge allocation.
        check(interval_count <= r.remaining() / 8);
        mark->intervals.resize(interval_count);
        for (auto& interval : mark->intervals) {
            interval.first = r.r_float();
            interval.second = r.r_float();
        }
        m_marks.push_back(std::move(mark));
    }
    return id;
}

// A track carries no bone name, so the order of bones alone decides which bone it belongs to. The
// list must be the same, in the same order, as when the definitions were read.
void xr_ogf_v4::motion_io::read_keys(xr_reader& r, const xr_bone_vec& bones)
{
    // A length word of 0x8000001E means 30 frames. With the top bit gone the value also fits the
    // s32 of m_frame_end.
    const u32 frames = r.r_u32() & ogf4_motion_length_mask;
    m_frame_start = 0;
    m_frame_end = s32(frames);
    // A motion listed twice in the keys keeps the tracks of its last listing.
    m_bone_motions.clear();
    check(bones.size() <= r.remaining() / min_track_size);
    m_bone_motions.reserve(bones.size());
    // The tracks are checked now and decoded when first used, from one copy of their bytes.
    auto store = std::make_shared<xr_ogf4_key_store>(frames, r.pointer(), r.remaining());
    for (const auto& bone : bones) {
        check(bone != nullptr);
        auto track = std::make_unique<bone_motion_io>(bone->name());
        track->read(r, frames, *store);
        m_bone_motions.push_back(std::move(track));
    }
    // The loop index serves as the track number, which holds because the loop above adds one track
    // per bone to a fresh store. Attaching after that loop means a bad track raises before any
    // envelope is tied to the store.
    for (size_t i = 0; i != m_bone_motions.size(); ++i)
        xr_ogf4_key_store::attach(store, u32(i), *m_bone_motions[i]);
}

// Form for a single track, with a store of its own. The store is given all the remaining bytes
// because the track's length is known only once it has been walked.
void xr_ogf_v4::bone_motion_io::read(xr_reader& r, u32 frames)
{
    auto store = std::make_shared<xr_ogf4_key_store>(frames, r.pointer(), r.remaining());
    const u32 track = read(r, frames, *store);
    xr_ogf4_key_store::attach(store, track, *this);
}

// Walks the track and records where its parts lie, without decoding them; the pointers must fall
// within the bytes the store was made from. Flags 0x05 with 30 frames take 1 + 4 + 240 for the
// rotations, 4 + 180 for the steps and 24 for size and origin, 453 bytes in all.
u32 xr_ogf_v4::bone_motion_io::read(xr_reader& r, u32 frames, xr_ogf4_key_store& store)
{
    xr_ogf4_key_store::track_bytes t;
    t.flags = r.r_u8();

    if (t.flags & ogf4_track_rotation_const) {
        r.need(8);
        t.rotations = r.pointer();
        r.advance(8);
    } else {
        r.advance(4);
        // Dividing the remaining size instead of multiplying frames keeps a length near 2^31 from
        // overflowing the test.
        check(frames <= r.remaining() / 8);
        t.rotations = r.pointer();
        r.advance(size_t(frames) * 8);
    }

    if (t.flags & ogf4_track_translation) {
        r.advance(4);
        // Three components per frame, at two bytes or one byte each. The 16-bit flag has no effect
        // unless the translation flag is set too.
        const size_t step_size = (t.flags & ogf4_track_translation_16) ? 6 : 3;
        check(frames <= r.remaining() / step_size);
        t.steps = r.pointer();
        r.advance(size_t(frames) * step_size);
        // Size and origin follow the steps.
        read_vector3(r, t.size);
        read_vector3(r, t.origin);
    } else {
        // A fixed translation has no steps to scale, so the origin stands alone.
        read_vector3(r, t.origin);
    }
    return store.add_track(t);
}

// The model.

xr_ogf_v4::xr_ogf_v4() : xr_ogf_versioned(4, ogf4_type_info) {}

// Runs before the base class destructor, so the borrowed view is dropped while m_indices, which it
// points into, still exists.
xr_ogf_v4::~xr_ogf_v4()
{
    m_windows.clear();
    m_lod0_indices.clear();
}

void xr_ogf_v4::clear()
{
    // The view goes first: it must not point into the indices that xr_ogf frees.
    m_lod0_indices.clear();
    xr_ogf::clear();
    m_windows.clear();
    m_source_name.clear();
    m_build_name.clear();
}

bool xr_ogf_v4::has_description() const
{
    return loaded(ogf4_chunk_description);
}

// The v4 header holds a single 16-bit id, and both texture_id and shader_id answer it.
u32 xr_ogf_v4::texture_id() const
{
    return m_header_shader_id;
}

u32 xr_ogf_v4::shader_id() const
{
    return m_header_shader_id;
}

// Recursive through read_children and read_lods; the nesting guard lives until the nested loads
// have returned. The flags are 0 while reading and set at the end, so a load that raises does not
// leave the type's flags behind.
void xr_ogf_v4::load(xr_reader& r)
{
    nesting_guard nesting;
    read_header(r);
    m_flags = 0;
    switch (m_model_type) {
    case mt4_plain:
    case mt4_plain_2:
        read_visual(r);
        break;
    case mt4_hierarchy:
        read_hierarchy(r);
        break;
    case mt4_progressive:
    case mt4_progressive_2:
        read_progressive(r);
        break;
    case mt4_animated_skeleton:
        read_animated_skeleton(r);
        break;
    case mt4_lod:
        read_lod(r);
        break;
    case mt4_static_tree:
        read_static_tree(r);
        break;
    case mt4_particle_effect:
    case mt4_particle_group:
        // There is no break here: this call must not return, or a particle model would be read as
        // a rigid skeleton.
        unimplemented_path();
    case mt4_rigid_skeleton:
        read_rigid_skeleton(r);
        break;
    case mt4_progressive_tree:
        read_progressive_tree(r);
        break;
    default:
        unexpected_path();
    }
    m_flags = type_info()->object_flags;
    r.walk_chunks();
}

void xr_ogf_v4::read_header(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf_chunk_header, chunk_plain | chunk_required);
    // The version byte is kept but not tested; only the model type decides how the rest is read.
    m_version = s->r_u8();
    m_model_type = s->r_u8();
    m_header_shader_id = s->r_u16();
    read_vector3(*s, m_bbox.min);
    read_vector3(*s, m_bbox.max);
    read_vector3(*s, m_bsphere.center);
    m_bsphere.radius = s->r_float();
    set_chunk_loaded(ogf_chunk_header);
}

// Groups of chunks, in reading order.

void xr_ogf_v4::read_base(xr_reader& r)
{
    read_description(r);
    read_texture(r);
}

void xr_ogf_v4::read_visual(xr_reader& r)
{
    read_base(r);
    // One chunk can hold both buffer references, and it then takes precedence: chunks 7, 8, 3 and
    // 4 are not looked at. Without it, vertices and indices are settled separately, each by a
    // reference if there is one and otherwise by its own data, which is then required.
    if (std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_geom_ref, chunk_plain)) {
        read_buffer_ref(*s, m_vb_ref);
        read_buffer_ref(*s, m_ib_ref);
        set_chunk_loaded(ogf4_chunk_geom_ref);
        if (has_chunk(r, ogf4_chunk_fast_path))
            set_chunk_loaded(ogf4_chunk_fast_path);
        return;
    }
    if (std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_vb_ref, chunk_plain)) {
        read_buffer_ref(*s, m_vb_ref);
        set_chunk_loaded(ogf4_chunk_vb_ref);
    } else {
        read_vertices(r);
    }
    if (std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_ib_ref, chunk_plain)) {
        read_buffer_ref(*s, m_ib_ref);
        set_chunk_loaded(ogf4_chunk_ib_ref);
    } else {
        read_indices(r);
    }
}

void xr_ogf_v4::read_hierarchy(xr_reader& r)
{
    read_base(r);
    // Child references win over embedded children when a model has both.
    if (has_chunk(r, ogf4_chunk_child_refs))
        read_child_refs(r);
    else
        read_children(r);
}

void xr_ogf_v4::read_progressive(xr_reader& r)
{
    read_visual(r);
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_windows);
    check(s != nullptr);
    m_windows.read(*s);
    set_chunk_loaded(ogf4_chunk_windows);
    // With referenced indices m_indices is not filled, so there is nothing to view. Otherwise the
    // view covers three indices per triangle: 500 triangles give 1500 indices from lod0.offset. It
    // borrows the memory, so m_indices must not be refilled or freed while the view is in use.
    if (loaded(ogf4_chunk_indices)) {
        const slide_window& lod0 = m_windows[0];
        m_lod0_indices.view(m_indices, lod0.offset, 3 * u32(lod0.num_tris));
    }
}

void xr_ogf_v4::read_rigid_skeleton(xr_reader& r)
{
    read_hierarchy(r);
    read_lods(r);
    if (std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_user_data)) {
        s->read_string(m_user_data);
        set_chunk_loaded(ogf4_chunk_user_data);
    }
    // Names before IK data: read_ik_data takes one record for each bone already in m_bones.
    read_bone_names(r);
    read_ik_data(r);
}

void xr_ogf_v4::read_animated_skeleton(xr_reader& r)
{
    read_rigid_skeleton(r);
    // Motions come from the first source present: one reference string, a list of references, or
    // motions embedded in the model. Only the last fills m_motions, and it needs both of its
    // chunks.
    if (std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_motion_ref, chunk_plain)) {
        s->read_string(m_motion_refs);
        set_chunk_loaded(ogf4_chunk_motion_ref);
        return;
    }
    if (has_chunk(r, ogf4_chunk_motion_refs)) {
        read_motion_refs(r);
        return;
    }
    check(has_chunk(r, ogf4_chunk_smparams));
    check(has_chunk(r, ogf4_chunk_motions));
    read_motion_params(r);
    read_motion_keys(r);
}

void xr_ogf_v4::read_lod(xr_reader& r)
{
    read_hierarchy(r);
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_lod_faces, chunk_plain | chunk_required);
    s->read_raw(m_lod_faces, sizeof m_lod_faces);
    set_chunk_loaded(ogf4_chunk_lod_faces);
}

void xr_ogf_v4::read_static_tree(xr_reader& r)
{
    read_visual(r);
    read_tree(r);
}

void xr_ogf_v4::read_progressive_tree(xr_reader& r)
{
    // Keeps just a reference to the sliding windows; m_windows and the lod0 view are not touched.
    read_visual(r);
    read_tree(r);
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_swi_ref, chunk_plain | chunk_required);
    m_swi_ref = s->r_u32();
    set_chunk_loaded(ogf4_chunk_swi_ref);
}

// Chunks.

void xr_ogf_v4::read_description(xr_reader& r)
{
    // Opened, not found: other tools store this record compressed, and every value in it is
    // sound.
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_description);
    if (!s)
        return;
    read_description_record(*s);
    set_chunk_loaded(ogf4_chunk_description);
}

void xr_ogf_v4::read_texture(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_texture, chunk_plain);
    if (!s)
        return;
    s->read_string(m_texture);
    s->read_string(m_shader);
    set_chunk_loaded(ogf4_chunk_texture);
}

void xr_ogf_v4::read_vertices(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_vertices, chunk_plain | chunk_required);
    u32 format = s->r_u32();
    u32 count = s->r_u32();
    m_vertices.read_v4_vertices(*s, count, format);
    set_chunk_loaded(ogf4_chunk_vertices);
}

void xr_ogf_v4::read_indices(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_indices, chunk_plain | chunk_required);
    u32 count = s->r_u32();
    // Indices form triangles, so 0 or a count such as 100 is refused, while 99 passes.
    check(count != 0 && count % 3 == 0);
    m_indices.read_indices(*s, count);
    set_chunk_loaded(ogf4_chunk_indices);
}

void xr_ogf_v4::read_children(xr_reader& r)
{
    // A hierarchy without chunk 9 (or 10) is read as one without children.
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_children);
    // For a skeleton-only load the chunk is left unread and unmarked, so loaded() does not report
    // children that m_children lacks.
    if (!s || m_skeleton_only)
        return;
    for (u32 id = 0;; ++id) {
        std::unique_ptr<xr_reader> c = s->open_chunk(id);
        // The first missing number ends the list; sub-chunks after a gap are not read.
        if (!c)
            break;
        auto child = std::make_unique<xr_ogf_v4>();
        child->load(*c);
        m_children.push_back(std::move(child));
    }
    set_chunk_loaded(ogf4_chunk_children);
}

void xr_ogf_v4::read_child_refs(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_child_refs, chunk_plain);
    check(s != nullptr);
    u32 count = s->r_u32();
    s->read_array(count, m_child_refs);
    set_chunk_loaded(ogf4_chunk_child_refs);
}

void xr_ogf_v4::read_lods(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_lods);
    if (!s)
        return;
    // A 256-byte chunk is still text, a 257-byte one is a list of models. The chunk is marked as
    // loaded in both cases, so the mark does not tell which of m_lods and m_extra_text was filled.
    if (s->size() > ogf4_lods_string_limit) {
        for (u32 id = 0;; ++id) {
            std::unique_ptr<xr_reader> c = s->open_chunk(id);
            if (!c)
                break;
            m_lods.push_back(std::make_unique<xr_ogf_v4>());
            m_lods.back()->load(*c);
        }
    } else {
        s->read_string(m_extra_text);
    }
    set_chunk_loaded(ogf4_chunk_lods);
}

void xr_ogf_v4::read_bone_names(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_bone_names, chunk_plain | chunk_required);
    u32 count = s->r_u32();
    check(count <= s->remaining() / min_bone_name_size);
    m_bones.reserve(m_bones.size() + count);
    for (u32 i = 0; i != count; ++i) {
        auto bone = std::make_unique<bone_io>();
        bone->read_name(*s);
        m_bones.push_back(std::move(bone));
    }
    set_chunk_loaded(ogf4_chunk_bone_names);
    // Linking waits for the whole list, since a parent may be stored after its child.
    link_bones();
}

void xr_ogf_v4::read_ik_data(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_ik_data, chunk_plain);
    if (!s)
        return;
    // The records have neither count nor name and simply follow the order of m_bones. The cast
    // holds because the bones are created as bone_io in this file.
    for (const auto& bone : m_bones)
        static_cast<bone_io&>(*bone).read_ik_data(*s);
    set_chunk_loaded(ogf4_chunk_ik_data);
}

void xr_ogf_v4::read_tree(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_tree, chunk_plain | chunk_required);
    // Raw copies: the memory layout of these members has to stay equal to the file's 64 + 20 + 20
    // bytes.
    s->read_raw(&m_tree_xform, sizeof m_tree_xform);
    s->read_raw(&m_tree_colors[0], sizeof m_tree_colors[0]);
    s->read_raw(&m_tree_colors[1], sizeof m_tree_colors[1]);
    set_chunk_loaded(ogf4_chunk_tree);
}

void xr_ogf_v4::read_motion_refs(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_motion_refs, chunk_plain);
    check(s != nullptr);
    u32 count = s->r_u32();
    // Every name takes at least its terminator.
    check(count <= s->remaining());
    // The names are joined into the field that chunk 19 fills with its single string: "a" and "b"
    // become "a,b".
    for (u32 i = 0; i != count; ++i) {
        if (i != 0)
            m_motion_refs += ',';
        m_motion_refs += s->skip_string();
    }
    set_chunk_loaded(ogf4_chunk_motion_refs);
}

void xr_ogf_v4::read_motion_params(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_smparams);
    check(s != nullptr);
    u16 version = s->r_u16();
    check(version == ogf4_smparams_version_3 || version == ogf4_smparams_version_4);

    u16 partition_count = s->r_u16();
    // An empty partition still takes 3 bytes, a terminator and a u16 count.
    check(partition_count <= s->remaining() / 3);
    m_partitions.reserve(m_partitions.size() + partition_count);
    for (u16 i = 0; i != partition_count; ++i) {
        auto partition = std::make_unique<partition_io>();
        partition->read(*s, m_bones);
        m_partitions.push_back(std::move(partition));
    }
    for (size_t i = 0; i != m_partitions.size(); ++i)
        m_partitions[i]->set_id(u16(i));

    u16 motion_count = s->r_u16();
    check(motion_count <= s->remaining() / min_motion_def_size);
    // Cleared first so that the resize yields null places only; a motion left from before would
    // hide an id that no record fills.
    m_motions.clear();
    m_motions.resize(motion_count);
    for (u16 i = 0; i != motion_count; ++i) {
        auto motion = std::make_unique<motion_io>();
        u16 id = motion->read_params(*s, version);
        // With as many places as records, a repeated id must leave a gap: ids 0, 2, 2 of three
        // motions leave place 1 null, which the check below catches.
        check(id < motion_count);
        m_motions[id] = std::move(motion);
    }
    // A partition naming a bone past the list, or two definitions with one id, leave empty
    // places that nothing may point through.
    for (const auto& bone : m_bones)
        check(bone != nullptr);
    for (const auto& motion : m_motions)
        check(motion != nullptr);
    set_chunk_loaded(ogf4_chunk_smparams);
}

void xr_ogf_v4::read_motion_keys(xr_reader& r)
{
    std::unique_ptr<xr_reader> s = r.open_chunk(ogf4_chunk_motions);
    check(s != nullptr);
    std::unique_ptr<xr_reader> head = s->open_chunk(0, chunk_plain | chunk_required);
    u32 count = head->r_u32();
    check(count == m_motions.size());
    // Sub-chunk 0 held the count, so motions are numbered from 1. That number is not the motion
    // id; the name at the start of the sub-chunk finds the definition.
    for (u32 i = 1; i <= count; ++i) {
        std::unique_ptr<xr_reader> m = s->open_chunk(i, chunk_plain | chunk_required);
        const char* name = m->skip_string();
        static_cast<motion_io&>(motion_of_keys(name)).read_keys(*m, m_bones);
    }
    set_chunk_loaded(ogf4_chunk_motions);
}

bool xr_ogf_v4::load_omf(const char* path)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path);
    if (!r)
        return false;
    return load_omf(*r);
}

// Parameters go before keys, as in an animated model, because they supply both the bones and the
// motions that the keys refer to. A failure at any step ends in clear, so no half-read motion set
// stays behind.
bool xr_ogf_v4::load_omf(xr_reader& r)
{
    bool ok = xr_guarded_load([&] {
        m_model_type = mt4_motions_only;
        check(has_chunk(r, ogf4_chunk_smparams));
        read_motion_params(r);
        check(has_chunk(r, ogf4_chunk_motions));
        read_motion_keys(r);
        r.walk_chunks();
        return true;
    });
    if (!ok)
        clear();
    return ok;
}

}  // namespace brakka
