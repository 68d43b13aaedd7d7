// Bones and partitions of an editable object.
//
// A bone is one joint: names, bind pose, game material and physics parameters that are carried
// verbatim. In a .object file a bone is a header (chunks 1, 2, 3) followed by the bone data
// chunk set (2, 4, 5, 8, 6, 9, 16, 7); the bone list file holds the data chunk set alone.
// A partition is a named list of bone names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xr_matrix.h"
#include "xr_types.h"
#include "xr_vector2.h"
#include "xr_vector3.h"

namespace brakka {

class xr_reader;
class xr_writer;
class xr_bone;
class xr_partition;

using xr_bone_vec = std::vector<std::unique_ptr<xr_bone>>;
using xr_partition_vec = std::vector<std::unique_ptr<xr_partition>>;

// Bone chunk ids.
enum : u32 {
    bone_chunk_version = 1,
    bone_chunk_def = 2,
    bone_chunk_bind_pose = 3,
    bone_chunk_material = 4,
    bone_chunk_shape = 5,
    bone_chunk_ik_joint = 6,
    bone_chunk_mass = 7,
    bone_chunk_ik_flags = 8,
    bone_chunk_breakable = 9,
    bone_chunk_friction = 16,
};

constexpr u16 bone_version_1 = 1;
constexpr u16 bone_version = 2;

// The 112-byte shape block of chunk 5: a 32-bit word, an oriented box, and 48 more bytes that
// nothing here interprets. Carried bit for bit.
struct xr_bone_shape {
    static constexpr size_t file_size = 112;

    u32 word = 0;
    f32 box_rotate[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    xr_vector3 box_translate = {0, 0, 0};
    xr_vector3 box_halfsize = {0, 0, 0};
    u8 rest[48] = {};

    // Reads file_size bytes; fewer left fail the check.
    void load(xr_reader& r);
    void save(u8* bytes) const;  // bytes: room for file_size
    bool operator==(const xr_bone_shape&) const = default;
};

// One axis of the joint limits of chunk 6.
struct xr_joint_limit {
    xr_vector2 limit = {0, 0};
    f32 spring_factor = 1;
    f32 damping_factor = 1;
    bool operator==(const xr_joint_limit&) const = default;
};

// The joint data of chunk 6.
struct xr_joint_ik_data {
    u32 type = 0;
    xr_joint_limit limits[3];
    f32 spring_factor = 1;
    f32 damping_factor = 1;
    bool operator==(const xr_joint_ik_data&) const = default;
};

class xr_bone {
public:
    xr_bone();
    virtual ~xr_bone();

    xr_bone(const xr_bone&) = delete;
    xr_bone& operator=(const xr_bone&) = delete;

    // A bone of a .object file: header chunks, then the bone data. Format errors fail the load
    // in progress (failed check or xr_error).
    void load(xr_reader& r);
    // The bone data chunk set alone; the second name chunk is searched forward from the
    // reader's current position.
    void load_data(xr_reader& r);
    // Header (version 2) and bone data, in the order 1, 2, 3, 2, 4, 5, 8, 6, 9, 16, 7.
    void save(xr_writer& w) const;
    void save_data(xr_writer& w) const;

    // Bind transform := local * parent, its inverse, and the same for every descendant with
    // this bone's bind transform as their parent matrix. Walks the tree without recursion.
    void calculate_bind_transforms(const xr_matrix& parent_xform);

    // Links, set by xr_object::link_bones and the game-model readers.
    u16 id() const { return m_id; }
    void set_id(u16 id) { m_id = id; }
    xr_bone* parent() const { return m_parent; }
    void set_parent(xr_bone* parent) { m_parent = parent; }
    bool is_root() const { return m_parent == nullptr; }
    const std::vector<xr_bone*>& children() const { return m_children; }
    std::vector<xr_bone*>& children() { return m_children; }
    void add_child(xr_bone* child) { m_children.push_back(child); }

    const xr_matrix& bind_xform() const { return m_bind_xform; }
    const xr_matrix& inv_bind_xform() const { return m_inv_bind_xform; }

    const std::string& name() const { return m_name; }
    std::string& name() { return m_name; }
    const std::string& parent_name() const { return m_parent_name; }
    std::string& parent_name() { return m_parent_name; }
    const std::string& vmap_name() const { return m_vmap_name; }
    std::string& vmap_name() { return m_vmap_name; }

    const xr_vector3& bind_rotate() const { return m_bind_rotate; }
    xr_vector3& bind_rotate() { return m_bind_rotate; }
    const xr_vector3& bind_offset() const { return m_bind_offset; }
    xr_vector3& bind_offset() { return m_bind_offset; }
    f32 bind_length() const { return m_bind_length; }
    f32& bind_length() { return m_bind_length; }

    const std::string& gamemtl() const { return m_gamemtl; }
    std::string& gamemtl() { return m_gamemtl; }

    const xr_bone_shape& shape() const { return m_shape; }
    xr_bone_shape& shape() { return m_shape; }
    u32 ik_flags() const { return m_ik_flags; }
    u32& ik_flags() { return m_ik_flags; }
    const xr_joint_ik_data& ik_data() const { return m_ik_data; }
    xr_joint_ik_data& ik_data() { return m_ik_data; }
    f32 break_force() const { return m_break_force; }
    f32& break_force() { return m_break_force; }
    f32 break_torque() const { return m_break_torque; }
    f32& break_torque() { return m_break_torque; }
    f32 friction() const { return m_friction; }
    f32& friction() { return m_friction; }
    f32 mass() const { return m_mass; }
    f32& mass() { return m_mass; }
    const xr_vector3& center_of_mass() const { return m_center_of_mass; }
    xr_vector3& center_of_mass() { return m_center_of_mass; }

protected:
    u16 m_id = 0;
    xr_bone* m_parent = nullptr;
    std::vector<xr_bone*> m_children;
    xr_matrix m_bind_xform{};
    xr_matrix m_inv_bind_xform{};

    std::string m_name;
    std::string m_parent_name;
    std::string m_vmap_name;
    xr_vector3 m_bind_rotate = {0, 0, 0};
    xr_vector3 m_bind_offset = {0, 0, 0};
    f32 m_bind_length = 0.5f;

    std::string m_gamemtl = "default_object";
    xr_bone_shape m_shape;
    u32 m_ik_flags = 0;
    xr_joint_ik_data m_ik_data;
    f32 m_break_force = 0;
    f32 m_break_torque = 0;
    f32 m_friction = 1;
    f32 m_mass = 10;
    xr_vector3 m_center_of_mass = {0, 0, 0};
};

class xr_partition {
public:
    // id 0, "default", no bones.
    xr_partition();
    xr_partition(u16 id, const std::string& name);
    // id 0, "default", the names of all bones of the list in list order.
    explicit xr_partition(const xr_bone_vec& bones);
    virtual ~xr_partition();

    xr_partition(const xr_partition&) = delete;
    xr_partition& operator=(const xr_partition&) = delete;

    // Current record: string name, u32 n, n bone names. Replaces the bone list.
    void load(xr_reader& r);
    // Old record: string name, u32 n, n bone indices into bones; an index outside the list is
    // a format error.
    void load_old(xr_reader& r, const xr_bone_vec& bones);
    void save(xr_writer& w) const;

    u16 id() const { return m_id; }
    void set_id(u16 id) { m_id = id; }
    const std::string& name() const { return m_name; }
    std::string& name() { return m_name; }
    const std::vector<std::string>& bones() const { return m_bones; }
    std::vector<std::string>& bones() { return m_bones; }
    void add_bone(const std::string& name) { m_bones.push_back(name); }

protected:
    u16 m_id = 0;
    std::string m_name = "default";
    std::vector<std::string> m_bones;
};

}  // namespace brakka
