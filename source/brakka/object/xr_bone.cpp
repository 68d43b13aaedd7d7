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

// Finds chunk id from the start of r's level and positions a reader bounded to its payload,
// so that a short chunk can never be read past into its neighbours. False when the chunk is
// missing or empty; r then ends up behind the payload on success.
class chunk_payload {
public:
    chunk_payload() = default;

    bool find(xr_reader& parent, u32 id)
    {
        size_t size = parent.find_chunk(id);
        return take(parent, size);
    }
    // Forward search: from the parent's current position rather than from its start.
    bool find_forward(xr_reader& parent, u32 id)
    {
        xr_reader rest(parent.pointer(), parent.remaining());
        size_t size = rest.find_chunk(id);
        if (size == 0)
            return false;
        parent.advance(rest.tell());
        return take(parent, size);
    }
    xr_reader& reader() { return *m_reader; }

private:
    bool take(xr_reader& parent, size_t size)
    {
        if (size == 0)
            return false;
        check(size <= parent.remaining());
        m_reader = std::make_unique<xr_reader>(parent.pointer(), size);
        parent.advance(size);
        return true;
    }

    std::unique_ptr<xr_reader> m_reader;
};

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

void xr_bone_shape::load(const u8* bytes)
{
    const u8* p = bytes;
    auto take = [&p](void* dest, size_t n) {
        std::memcpy(dest, p, n);
        p += n;
    };
    take(&word, 4);
    for (f32& f : box_rotate)
        take(&f, 4);
    take(&box_translate.x, 4);
    take(&box_translate.y, 4);
    take(&box_translate.z, 4);
    take(&box_halfsize.x, 4);
    take(&box_halfsize.y, 4);
    take(&box_halfsize.z, 4);
    take(rest, sizeof rest);
}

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

xr_bone::xr_bone()
{
    m_bind_xform.identity();
    m_inv_bind_xform.identity();
}

xr_bone::~xr_bone() = default;

void xr_bone::load(xr_reader& r)
{
    u16 version = 0;
    if (r.read_chunk_value(bone_chunk_version, version) == 0)
        unexpected_path();
    check(version == bone_version || version == bone_version_1);

    chunk_payload def;
    if (!def.find(r, bone_chunk_def))
        unexpected_path();
    def.reader().read_string(m_name);
    def.reader().read_string(m_parent_name);
    def.reader().read_string(m_vmap_name);

    chunk_payload pose;
    if (!pose.find(r, bone_chunk_bind_pose))
        unexpected_path();
    xr_reader& p = pose.reader();
    read_vector3(p, m_bind_offset);
    read_vector3(p, m_bind_rotate);
    m_bind_length = p.r_float();
    // Version 1 stored the first two offset components the other way round.
    if (version == bone_version_1)
        std::swap(m_bind_offset.x, m_bind_offset.y);

    // The reader now stands right behind chunk 3, where the data's own name chunk follows.
    load_data(r);
}

void xr_bone::load_data(xr_reader& r)
{
    chunk_payload def;
    if (!def.find_forward(r, bone_chunk_def))
        unexpected_path();
    def.reader().read_string(m_name);

    chunk_payload material;
    if (!material.find(r, bone_chunk_material))
        unexpected_path();
    material.reader().read_string(m_gamemtl);

    chunk_payload shape;
    if (!shape.find(r, bone_chunk_shape))
        unexpected_path();
    shape.reader().need(xr_bone_shape::file_size);
    m_shape.load(shape.reader().pointer());

    chunk_payload ik_flags;
    if (ik_flags.find(r, bone_chunk_ik_flags))
        m_ik_flags = ik_flags.reader().r_u32();

    chunk_payload joint;
    if (!joint.find(r, bone_chunk_ik_joint))
        unexpected_path();
    xr_reader& j = joint.reader();
    m_ik_data.type = j.r_u32();
    for (xr_joint_limit& limit : m_ik_data.limits) {
        limit.limit.x = j.r_float();
        limit.limit.y = j.r_float();
        limit.spring_factor = j.r_float();
        limit.damping_factor = j.r_float();
    }
    m_ik_data.spring_factor = j.r_float();
    m_ik_data.damping_factor = j.r_float();

    chunk_payload breakable;
    if (breakable.find(r, bone_chunk_breakable)) {
        m_break_force = breakable.reader().r_float();
        m_break_torque = breakable.reader().r_float();
    }

    chunk_payload friction;
    if (friction.find(r, bone_chunk_friction))
        m_friction = friction.reader().r_float();

    chunk_payload mass;
    if (mass.find(r, bone_chunk_mass)) {
        m_mass = mass.reader().r_float();
        read_vector3(mass.reader(), m_center_of_mass);
    }
}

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
        pending item = stack.back();
        stack.pop_back();
        xr_bone& bone = *item.bone;

        xr_matrix local;
        local.set_heading_pitch_bank(-bone.m_bind_rotate.y, -bone.m_bind_rotate.x,
                                     -bone.m_bind_rotate.z);
        local._41 = bone.m_bind_offset.x;
        local._42 = bone.m_bind_offset.y;
        local._43 = bone.m_bind_offset.z;
        local._44 = 1;
        bone.m_bind_xform.multiply(local, *item.parent);
        bone.m_inv_bind_xform.invert_affine(bone.m_bind_xform);

        for (auto it = bone.m_children.rbegin(); it != bone.m_children.rend(); ++it)
            stack.push_back({*it, &bone.m_bind_xform});
    }
}

xr_partition::xr_partition() = default;

xr_partition::xr_partition(u16 id, const std::string& name) : m_id(id), m_name(name) {}

xr_partition::xr_partition(const xr_bone_vec& bones)
{
    m_bones.reserve(bones.size());
    for (const auto& bone : bones)
        m_bones.push_back(bone->name());
}

xr_partition::~xr_partition() = default;

void xr_partition::load(xr_reader& r)
{
    r.read_string(m_name);
    size_t count = r.r_u32();
    // Every name takes at least its terminating zero.
    check(count <= r.remaining());
    m_bones.clear();
    m_bones.reserve(count);
    for (size_t i = 0; i != count; ++i)
        m_bones.push_back(r.read_string());
}

void xr_partition::load_old(xr_reader& r, const xr_bone_vec& bones)
{
    r.read_string(m_name);
    size_t count = r.r_u32();
    check(count <= r.remaining() / sizeof(u32));
    m_bones.clear();
    m_bones.reserve(count);
    for (size_t i = 0; i != count; ++i) {
        u32 index = r.r_u32();
        check(index < bones.size());
        m_bones.push_back(bones[index]->name());
    }
}

void xr_partition::save(xr_writer& w) const
{
    w.w_string(m_name);
    w.w_u32(u32(m_bones.size()));
    for (const std::string& bone : m_bones)
        w.w_string(bone);
}

void xr_object::make_standard_partitions()
{
    static const char* const standard_bones[] = {
        "root_stalker", "bip01", "bip01_pelvis", "bip01_l_thigh", "bip01_l_calf",
        "bip01_l_foot", "bip01_l_toe0", "bip01_r_thigh", "bip01_r_calf", "bip01_r_foot",
        "bip01_r_toe0", "bip01_spine", "bip01_spine1", "bip01_spine2", "bip01_neck",
        "bip01_head", "eye_left", "eye_right", "eyelid_1", "jaw_1", "bip01_l_clavicle",
        "bip01_l_upperarm", "bip01_l_forearm", "bip01_l_hand", "bip01_l_finger0",
        "bip01_l_finger01", "bip01_l_finger02", "bip01_l_finger1", "bip01_l_finger11",
        "bip01_l_finger12", "bip01_l_finger2", "bip01_l_finger21", "bip01_l_finger22",
        "bip01_r_clavicle", "bip01_r_upperarm", "bip01_r_forearm", "bip01_r_hand",
        "bip01_r_finger0", "bip01_r_finger01", "bip01_r_finger02", "bip01_r_finger1",
        "bip01_r_finger11", "bip01_r_finger12", "bip01_r_finger2", "bip01_r_finger21",
        "bip01_r_finger22", "bip01_tail",
    };
    static const char* const legs[] = {
        "bip01_l_calf", "bip01_l_foot", "bip01_l_thigh", "bip01_l_toe0", "bip01_pelvis",
        "bip01_r_calf", "bip01_r_foot", "bip01_r_thigh", "bip01_r_toe0", "bip01_spine",
        "bip01_tail",
    };
    static const char* const torso[] = {
        "bip01_head", "bip01_l_clavicle", "bip01_l_finger0", "bip01_l_finger01",
        "bip01_l_finger02", "bip01_l_finger1", "bip01_l_finger11", "bip01_l_finger12",
        "bip01_l_finger2", "bip01_l_finger21", "bip01_l_finger22", "bip01_l_forearm",
        "bip01_l_hand", "bip01_l_upperarm", "bip01_neck", "bip01_r_clavicle",
        "bip01_r_finger0", "bip01_r_finger01", "bip01_r_finger02", "bip01_r_finger1",
        "bip01_r_finger11", "bip01_r_finger12", "bip01_r_finger2", "bip01_r_finger21",
        "bip01_r_finger22", "bip01_r_forearm", "bip01_r_hand", "bip01_r_upperarm",
        "bip01_spine1", "bip01_spine2",
    };
    static const char* const head[] = {"eye_left", "eye_right", "eyelid_1", "jaw_1"};

    std::vector<std::string> missing(std::begin(standard_bones), std::end(standard_bones));
    for (const auto& bone : bones()) {
        auto it = std::find(missing.begin(), missing.end(), bone->name());
        if (it != missing.end())
            missing.erase(it);
    }
    // Either every standard name is there, or all but the two top bones.
    bool complete = missing.empty();
    if (!complete && !(missing.front() == "root_stalker" && missing.back() == "bip01"))
        return;

    xr_partition_vec& parts = partitions();
    parts.clear();

    auto part = std::make_unique<xr_partition>(0, "legs");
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
