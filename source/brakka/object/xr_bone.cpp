/*
 * Reads and writes bones in their chunked form, ties them into a tree and computes their bind
 * transforms, and does the same reading and writing for partitions, the named groups of bones. A
 * full bone is a header (version, names, bind pose) followed by a data part that can also stand
 * alone, and the load and save functions are split along that line. After loading, link_parent
 * needs the complete bone list, and calculate_bind_transforms then walks from a root through the
 * children. Partitions refer to bones by name, not by pointer. The last function sorts the bones
 * of a standard skeleton into three partitions.
 */
#include "xr_bone.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "xr_log.h"
#include "xr_object.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {

namespace {

void read_vector3(xr_reader& r, xr_vector3& v)
{
    v.x = r.r_float();
    v.y = r.r_float();
    v.z = r.r_float();
}

void write_vector3(xr_writer& w, const xr_vector3& v)
{
    w.w_float(v.x);
    w.w_float(v.y);
    w.w_float(v.z);
}

}  // namespace

// Fields are read one at a time in file order, and save must write them in the same order. The
// contents of rest are carried through uninterpreted, so a load followed by a save keeps them.
void xr_bone_shape::load(xr_reader& r)
{
    r.need(file_size);
    word = r.r_u32();
    for (f32& f : box_rotate)
        f = r.r_float();
    read_vector3(r, box_translate);
    read_vector3(r, box_halfsize);
    r.read_raw(rest, sizeof rest);
}

// The caller provides at least file_size bytes; nothing here checks the length.
void xr_bone_shape::save(u8* bytes) const
{
    u8* p = bytes;
    auto put = [&p](const void* src, size_t n) {
        std::memcpy(p, src, n);
        p += n;
    };
    put(&word, 4);
    for (const f32& f : box_rotate)
        put(&f, 4);
    put(&box_translate.x, 4);
    put(&box_translate.y, 4);
    put(&box_translate.z, 4);
    put(&box_halfsize.x, 4);
    put(&box_halfsize.y, 4);
    put(&box_halfsize.z, 4);
    put(rest, sizeof rest);
}

// Both transforms stay identity until calculate_bind_transforms runs; loading sets only the offset
// and rotation they are computed from.
xr_bone::xr_bone()
{
    m_bind_xform.identity();
    m_inv_bind_xform.identity();
}

xr_bone::~xr_bone() = default;

// The order of the opens matters. load_data looks for the second name chunk from the last chunk
// found, so the bind pose must be the last one opened before it.
void xr_bone::load(xr_reader& r)
{
    u16 version = 0;
    if (r.read_chunk_value(bone_chunk_version, version) == 0)
        unexpected_path("bone chunk 0x%04x is missing", unsigned(bone_chunk_version));
    check(version == bone_version || version == bone_version_1, "bone version %u where 1 or 2 is read",
          unsigned(version));

    const unsigned required = chunk_plain | chunk_required;
    std::unique_ptr<xr_reader> s = r.open_chunk(bone_chunk_def, required);
    s->read_string(m_name);
    s->read_string(m_parent_name);
    s->read_string(m_vmap_name);

    s = r.open_chunk(bone_chunk_bind_pose, required);
    read_vector3(*s, m_bind_offset);
    read_vector3(*s, m_bind_rotate);
    m_bind_length = s->r_float();
    // Version 1 stored the first two offset components the other way round.
    if (version == bone_version_1)
        std::swap(m_bind_offset.x, m_bind_offset.y);

    // The data's own name chunk follows chunk 3, the last chunk found. Editors in wide use
    // write none there: the name of the header's chunk 2 then stands.
    load_data(r, false);
}

// For data standing alone there is no header name to fall back on, so the name chunk is required.
void xr_bone::load_data(xr_reader& r)
{
    load_data(r, true);
}

void xr_bone::load_old_form(xr_reader& r)
{
    // Accepts just an empty list, a lone zero count. The size is tested first, so the count is
    // read only when exactly four bytes are there.
    if (r.size() != 4 || r.r_u32() != 0)
        unimplemented_path("bones in the old form of chunk 0x%04x", unsigned(object_chunk_bones_0));
}

// An empty parent name makes the bone a root. If several bones share the name, the first in the
// list becomes the parent. The list may hold no null entry, and it must outlive the link, which is
// a plain pointer to a bone the list owns.
void xr_bone::link_parent(const xr_bone_vec& bones)
{
    m_parent = nullptr;
    if (m_parent_name.empty())
        return;
    for (const auto& candidate : bones) {
        if (candidate->m_name == m_parent_name) {
            m_parent = candidate.get();
            break;
        }
    }
    check(m_parent != nullptr, "bone \"%s\" has the parent \"%s\", which is no bone", m_name.c_str(),
          m_parent_name.c_str());
    m_parent->add_child(this);
}

void xr_bone::load_data(xr_reader& r, bool name_required)
{
    const unsigned required = chunk_plain | chunk_required;
    // The id is the same as that of the header's name chunk, so chunk_next is what makes the
    // search move on instead of starting over. When the chunk is absent and not required, m_name
    // keeps its value.
    std::unique_ptr<xr_reader> s = r.open_chunk(bone_chunk_def, (name_required ? required : chunk_plain) | chunk_next);
    if (s)
        s->read_string(m_name);

    s = r.open_chunk(bone_chunk_material, required);
    s->read_string(m_gamemtl);

    s = r.open_chunk(bone_chunk_shape, required);
    m_shape.load(*s);

    // IK flags, breakable, friction and mass are optional; a missing chunk leaves the member as it
    // was before the call.
    if ((s = r.open_chunk(bone_chunk_ik_flags, chunk_plain)))
        m_ik_flags = s->r_u32();

    s = r.open_chunk(bone_chunk_ik_joint, required);
    m_ik_data.type = s->r_u32();
    for (xr_joint_limit& limit : m_ik_data.limits) {
        limit.limit.x = s->r_float();
        limit.limit.y = s->r_float();
        limit.spring_factor = s->r_float();
        limit.damping_factor = s->r_float();
    }
    m_ik_data.spring_factor = s->r_float();
    m_ik_data.damping_factor = s->r_float();

    if ((s = r.open_chunk(bone_chunk_breakable, chunk_plain))) {
        m_break_force = s->r_float();
        m_break_torque = s->r_float();
    }

    if ((s = r.open_chunk(bone_chunk_friction, chunk_plain)))
        m_friction = s->r_float();

    if ((s = r.open_chunk(bone_chunk_mass, chunk_plain))) {
        m_mass = s->r_float();
        read_vector3(*s, m_center_of_mass);
    }
}

// Written in the order load expects, with the data part last. The name is therefore stored twice,
// once in each part.
void xr_bone::save(xr_writer& w) const
{
    u16 version = bone_version;
    w.write_chunk(bone_chunk_version, &version, sizeof version);

    w.open_chunk(bone_chunk_def);
    w.w_string(m_name);
    w.w_string(m_parent_name);
    w.w_string(m_vmap_name);
    w.close_chunk();

    w.open_chunk(bone_chunk_bind_pose);
    write_vector3(w, m_bind_offset);
    write_vector3(w, m_bind_rotate);
    w.w_float(m_bind_length);
    w.close_chunk();

    save_data(w);
}

// Also the form load_data reads on its own. Chunks that are optional on reading are written
// regardless, so a saved bone does not depend on defaults.
void xr_bone::save_data(xr_writer& w) const
{
    w.open_chunk(bone_chunk_def);
    w.w_string(m_name);
    w.close_chunk();

    w.open_chunk(bone_chunk_material);
    w.w_string(m_gamemtl);
    w.close_chunk();

    u8 shape[xr_bone_shape::file_size];
    m_shape.save(shape);
    w.write_chunk(bone_chunk_shape, shape, sizeof shape);

    w.write_chunk(bone_chunk_ik_flags, &m_ik_flags, sizeof m_ik_flags);

    w.open_chunk(bone_chunk_ik_joint);
    w.w_u32(m_ik_data.type);
    for (const xr_joint_limit& limit : m_ik_data.limits) {
        w.w_float(limit.limit.x);
        w.w_float(limit.limit.y);
        w.w_float(limit.spring_factor);
        w.w_float(limit.damping_factor);
    }
    w.w_float(m_ik_data.spring_factor);
    w.w_float(m_ik_data.damping_factor);
    w.close_chunk();

    w.open_chunk(bone_chunk_breakable);
    w.w_float(m_break_force);
    w.w_float(m_break_torque);
    w.close_chunk();

    w.write_chunk(bone_chunk_friction, &m_friction, sizeof m_friction);

    w.open_chunk(bone_chunk_mass);
    w.w_float(m_mass);
    write_vector3(w, m_center_of_mass);
    w.close_chunk();
}

// Fills the bind transform and its inverse for this bone and everything below it. With no
// rotations, an identity parent and offsets (0, 1, 0) for the bone and (0, 0.5, 0) for its child,
// the child's transform ends up at (0, 1.5, 0).
void xr_bone::calculate_bind_transforms(const xr_matrix& parent_xform)
{
    // Depth first in children order; an explicit stack, because a skeleton read from a file
    // can be a chain as long as the file allows.
    struct pending {
        xr_bone* bone;
        const xr_matrix* parent;
    };
    std::vector<pending> stack{{this, &parent_xform}};
    while (!stack.empty()) {
        // Copied, not referenced: the pop destroys the entry, and later pushes may move the
        // stack's storage.
        pending item = stack.back();
        stack.pop_back();
        xr_bone& bone = *item.bone;

        xr_matrix local;
        // Rotation is stored as pitch, heading, bank in x, y, z with the opposite sign, hence the
        // swapped arguments and the minus signs.
        local.set_heading_pitch_bank(-bone.m_bind_rotate.y, -bone.m_bind_rotate.x, -bone.m_bind_rotate.z);
        local._41 = bone.m_bind_offset.x;
        local._42 = bone.m_bind_offset.y;
        local._43 = bone.m_bind_offset.z;
        local._44 = 1;
        // Local times parent, with the translation in the fourth row; the other order would turn
        // the parent's offset by the child's rotation. The parent's transform is already final
        // because a child is pushed only after it is computed.
        bone.m_bind_xform.multiply(local, *item.parent);
        bone.m_inv_bind_xform.invert_affine(bone.m_bind_xform);

        // Pushed in reverse so that the first child is popped first. The stored pointer refers to
        // the bone itself, not to a stack entry, so it stays valid as the stack grows.
        for (auto it = bone.m_children.rbegin(); it != bone.m_children.rend(); ++it)
            stack.push_back({*it, &bone.m_bind_xform});
    }
}

xr_partition::xr_partition() = default;

xr_partition::xr_partition(u16 id, const std::string& name) : m_id(id), m_name(name) {}

// Makes one partition of the whole skeleton, in list order.
xr_partition::xr_partition(const xr_bone_vec& bones)
{
    m_bones.reserve(bones.size());
    for (const auto& bone : bones)
        m_bones.push_back(bone->name());
}

xr_partition::~xr_partition() = default;

// Replaces the previous bones. The names are not compared with any skeleton here.
void xr_partition::load(xr_reader& r)
{
    r.read_string(m_name);
    size_t count = r.r_u32();
    // Every name takes at least its terminating zero.
    check(count <= r.remaining(), "a count of %zu bone names runs past the chunk", count);
    m_bones.clear();
    m_bones.reserve(count);
    for (size_t i = 0; i != count; ++i)
        m_bones.push_back(r.read_string());
}

// The old form stores indices, which are turned into names at once, so the bones must be loaded
// first. With 40 bytes left, a count above 10 is refused before anything is reserved.
void xr_partition::load_old(xr_reader& r, const xr_bone_vec& bones)
{
    r.read_string(m_name);
    size_t count = r.r_u32();
    check(count <= r.remaining() / sizeof(u32), "a count of %zu bone indices runs past the chunk", count);
    m_bones.clear();
    m_bones.reserve(count);
    for (size_t i = 0; i != count; ++i) {
        u32 index = r.r_u32();
        check(index < bones.size(), "partition \"%s\" names bone %u of %zu", m_name.c_str(), unsigned(index),
              bones.size());
        m_bones.push_back(bones[index]->name());
    }
}

// Writes the form that load reads, names included, even for a partition that came from load_old.
void xr_partition::save(xr_writer& w) const
{
    w.w_string(m_name);
    w.w_u32(u32(m_bones.size()));
    for (const std::string& bone : m_bones)
        w.w_string(bone);
}

// Acts only on a skeleton that has the standard bones; otherwise it returns before touching the
// existing partitions. Bones outside the standard list do not prevent the split but end up in no
// partition. The 47 standard names divide without overlap: 2 top bones, 11 for the legs, 30 for
// the torso and 4 for the head.
void xr_object::make_standard_partitions()
{
    // "root_stalker" and "bip01" must remain the first two entries, in this order, because the
    // test on the missing names relies on it.
    static const char* const standard_bones[] = {
        "root_stalker",     "bip01",
        "bip01_pelvis",     "bip01_l_thigh",
        "bip01_l_calf",     "bip01_l_foot",
        "bip01_l_toe0",     "bip01_r_thigh",
        "bip01_r_calf",     "bip01_r_foot",
        "bip01_r_toe0",     "bip01_spine",
        "bip01_spine1",     "bip01_spine2",
        "bip01_neck",       "bip01_head",
        "eye_left",         "eye_right",
        "eyelid_1",         "jaw_1",
        "bip01_l_clavicle", "bip01_l_upperarm",
        "bip01_l_forearm",  "bip01_l_hand",
        "bip01_l_finger0",  "bip01_l_finger01",
        "bip01_l_finger02", "bip01_l_finger1",
        "bip01_l_finger11", "bip01_l_finger12",
        "bip01_l_finger2",  "bip01_l_finger21",
        "bip01_l_finger22", "bip01_r_clavicle",
        "bip01_r_upperarm", "bip01_r_forearm",
        "bip01_r_hand",     "bip01_r_finger0",
        "bip01_r_finger01", "bip01_r_finger02",
        "bip01_r_finger1",  "bip01_r_finger11",
        "bip01_r_finger12", "bip01_r_finger2",
        "bip01_r_finger21", "bip01_r_finger22",
        "bip01_tail",
    };
    static const char* const legs[] = {
        "bip01_l_calf", "bip01_l_foot",  "bip01_l_thigh", "bip01_l_toe0", "bip01_pelvis", "bip01_r_calf",
        "bip01_r_foot", "bip01_r_thigh", "bip01_r_toe0",  "bip01_spine",  "bip01_tail",
    };
    static const char* const torso[] = {
        "bip01_head",       "bip01_l_clavicle", "bip01_l_finger0",  "bip01_l_finger01", "bip01_l_finger02",
        "bip01_l_finger1",  "bip01_l_finger11", "bip01_l_finger12", "bip01_l_finger2",  "bip01_l_finger21",
        "bip01_l_finger22", "bip01_l_forearm",  "bip01_l_hand",     "bip01_l_upperarm", "bip01_neck",
        "bip01_r_clavicle", "bip01_r_finger0",  "bip01_r_finger01", "bip01_r_finger02", "bip01_r_finger1",
        "bip01_r_finger11", "bip01_r_finger12", "bip01_r_finger2",  "bip01_r_finger21", "bip01_r_finger22",
        "bip01_r_forearm",  "bip01_r_hand",     "bip01_r_upperarm", "bip01_spine1",     "bip01_spine2",
    };
    static const char* const head[] = {"eye_left", "eye_right", "eyelid_1", "jaw_1"};

    // Starts with every standard name and strikes out those found. Erasing keeps the order of the
    // rest.
    std::vector<std::string> missing(std::begin(standard_bones), std::end(standard_bones));
    for (const auto& bone : bones()) {
        auto it = std::find(missing.begin(), missing.end(), bone->name());
        if (it != missing.end())
            missing.erase(it);
    }
    // Either every standard name is there, or all but the two top bones.
    bool complete = missing.empty();
    // As the order is kept and the two top names are neighbours, this first and last entry mean
    // that exactly those two are missing. If "bip01_tail" were missing as well, it would be last
    // and the test would fail.
    if (!complete && !(missing.front() == "root_stalker" && missing.back() == "bip01"))
        return;

    xr_partition_vec& parts = partitions();
    parts.clear();

    auto part = std::make_unique<xr_partition>(0, "legs");
    // The top bones join the legs only when the skeleton has them, so no partition names an absent
    // bone.
    if (complete) {
        part->add_bone("bip01");
        part->add_bone("root_stalker");
    }
    for (const char* name : legs)
        part->add_bone(name);
    parts.push_back(std::move(part));

    part = std::make_unique<xr_partition>(1, "torso");
    for (const char* name : torso)
        part->add_bone(name);
    parts.push_back(std::move(part));

    part = std::make_unique<xr_partition>(2, "head");
    for (const char* name : head)
        part->add_bone(name);
    parts.push_back(std::move(part));
}

}  // namespace brakka
