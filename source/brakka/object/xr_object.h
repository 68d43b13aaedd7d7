// The editable object: surfaces, meshes, bones, partitions and skeletal motions plus a few
// free texts, and the .object file, the bone list file and the motion list file.
//
// The game models derive from xr_object: they inherit the lists and the saving and override
// create_surface, clear and to_editable. Keep the virtual operations in their order.
//
// .object file: one chunk 0x7777 (a compressed one is accepted) holding the chunks below. The
// loader finds every chunk by id, so their order does not matter to it, but the framing of the
// object chunk, the meshes and the bones must be whole (a chunk running past its level would
// hide the chunks behind it). The saver writes
// 0x0900, 0x0912, 0x0925, 0x0903, 0x0910, 0x0907, 0x0921, 0x0916, 0x0924, 0x0923, 0x0920,
// 0x0922.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>

#include "xr_bone.h"
#include "xr_mesh.h"
#include "xr_skl_motion.h"
#include "xr_surface.h"
#include "xr_types.h"

namespace brakka {

class xr_reader;
class xr_writer;

// Four u16: texture (or host material) index, shader index, a third value, flags (bit 3:
// two-sided). The object only compares and hashes keys.
using xr_surface_key = u64;

class xr_surface_factory {
public:
    virtual ~xr_surface_factory();
    // A new surface for the key, or null.
    virtual std::unique_ptr<xr_surface> create_surface(xr_surface_key key) const = 0;
};

enum : u32 {
    object_chunk_main = 0x7777,

    object_chunk_version = 0x0900,
    object_chunk_flags = 0x0903,
    object_chunk_surfaces_0 = 0x0905,  // first form
    object_chunk_surfaces_1 = 0x0906,  // second form
    object_chunk_surfaces_2 = 0x0907,  // current form
    object_chunk_meshes = 0x0910,
    object_chunk_user_data = 0x0912,
    object_chunk_bones_0 = 0x0913,  // old bone records, not supported
    object_chunk_motions = 0x0916,
    object_chunk_cshaders = 0x0918,      // second shaders of first-form surfaces
    object_chunk_partitions_0 = 0x0919,  // bones by index
    object_chunk_placement = 0x0920,
    object_chunk_bones = 0x0921,
    object_chunk_revision = 0x0922,
    object_chunk_partitions = 0x0923,  // bones by name
    object_chunk_motion_refs = 0x0924,
    object_chunk_extra_text = 0x0925,
};

constexpr u16 object_version = 16;

enum : u32 {
    object_flag_skeletal = 1,
};

// Two (name, time stamp) pairs, carried verbatim.
struct xr_object_revision {
    std::string owner_name = "unknown";
    u32 create_time = 0;
    std::string modif_name = "unknown";
    u32 modified_time = 0;
    bool operator==(const xr_object_revision&) const = default;
};

using xr_object_placement = std::array<f32, 6>;

class xr_object : public xr_surface_factory {
public:
    xr_object();
    // The factory is not owned; find_surface asks it for new surfaces.
    explicit xr_object(const xr_surface_factory* factory);
    ~xr_object() override;

    xr_object(const xr_object&) = delete;
    xr_object& operator=(const xr_object&) = delete;

    // An editable object cannot make surfaces by itself: null.
    std::unique_ptr<xr_surface> create_surface(xr_surface_key key) const override;
    // Flags 0, revision ("unknown", 0, "unknown", 0), no surfaces, meshes, bones, motions or
    // partitions. The free texts and the placement stay.
    virtual void clear();
    // Nothing here; the game models build their editable meshes.
    virtual void to_editable();
    // name_surfaces, then the meshes "mesh0000Shape", "mesh0001Shape", ...
    virtual void name_meshes();
    // Names every surface after its texture (appending to the name it has), sorts the list by
    // name and numbers equal names so that every name is unique.
    virtual void name_surfaces();

    // The chunks of an object chunk's payload, appended to the lists. Format errors fail the
    // check, so call it inside a load scope (load_object_file does).
    virtual void load_object(xr_reader& r);
    // A .object file. False when it cannot be opened or lacks the object chunk (the object is
    // then unchanged) or holds broken data (the object is then cleared).
    virtual bool load_object(const char* path);
    virtual void save_object(xr_writer& w) const;
    // Into the folder of a path alias; false when the file cannot be written.
    virtual bool save_object(const char* path_alias, const char* name) const;
    virtual bool save_object(const char* path) const;

    // Bone list: chunks 0, 1, 2, ... with one bone's data chunks each, then the partitions in
    // chunk 0x0923. The file has no chunk around everything, so broken framing at its top
    // level and a missing partitions chunk fail the load.
    virtual void load_bones(xr_reader& r);
    // False when the file cannot be opened, or (object cleared) holds broken data.
    virtual bool load_bones(const char* path);
    virtual void save_bones(xr_writer& w) const;
    virtual bool save_bones(const char* path) const;

    // Motion list: u32 count, then the motions back to back.
    virtual void load_motions(xr_reader& r);
    virtual bool load_motions(const char* path);
    virtual void save_motions(xr_writer& w) const;
    virtual bool save_motions(const char* path) const;

    // The path loads on bytes already read: the whole file is r. Same results as the path
    // loads, which call them.
    bool load_object_file(xr_reader& r);
    bool load_bones_file(xr_reader& r);
    bool load_motions_file(xr_reader& r);

    // Sorts the surfaces by name (byte order) and numbers the names that occur more than once
    // ("x", "x1", "x2", ...), skipping numbered names that are taken already: afterwards every
    // name is unique. The last steps of name_surfaces.
    void make_surface_names_unique();
    // The surface made for the key, made (by the factory, else create_surface) and appended on
    // first use. A factory that makes nothing is a fault of the program.
    xr_surface* find_surface(xr_surface_key key);
    // Ids by position, parent and children by parent name. A parent name that names no bone,
    // a bone that is its own ancestor and more bones than ids fail the check.
    void link_bones();
    // Bind transforms of the first root and its descendants, from the identity.
    void calculate_bind_transforms();
    // The exporter's "legs", "torso" and "head" for a standard character skeleton (xr_bone.cpp).
    void make_standard_partitions();

    u32& flags() { return m_flags; }
    u32 flags() const { return m_flags; }
    std::string& user_data() { return m_user_data; }
    const std::string& user_data() const { return m_user_data; }
    std::string& extra_text() { return m_extra_text; }
    const std::string& extra_text() const { return m_extra_text; }
    xr_surface_vec& surfaces() { return m_surfaces; }
    const xr_surface_vec& surfaces() const { return m_surfaces; }
    xr_mesh_vec& meshes() { return m_meshes; }
    const xr_mesh_vec& meshes() const { return m_meshes; }
    xr_bone_vec& bones() { return m_bones; }
    const xr_bone_vec& bones() const { return m_bones; }
    xr_skl_motion_vec& motions() { return m_motions; }
    const xr_skl_motion_vec& motions() const { return m_motions; }
    std::string& motion_refs() { return m_motion_refs; }
    const std::string& motion_refs() const { return m_motion_refs; }
    xr_partition_vec& partitions() { return m_partitions; }
    const xr_partition_vec& partitions() const { return m_partitions; }
    xr_object_placement& placement() { return m_placement; }
    const xr_object_placement& placement() const { return m_placement; }
    xr_object_revision& revision() { return m_revision; }
    const xr_object_revision& revision() const { return m_revision; }
    const xr_surface_factory* surface_factory() const { return m_surface_factory; }
    void set_surface_factory(const xr_surface_factory* factory) { m_surface_factory = factory; }
    const std::unordered_map<xr_surface_key, xr_surface*>& surface_map() const { return m_surface_map; }

protected:
    u32 m_flags = 0;
    std::string m_user_data;
    std::string m_extra_text;
    xr_surface_vec m_surfaces;
    xr_mesh_vec m_meshes;
    xr_bone_vec m_bones;
    xr_skl_motion_vec m_motions;
    std::string m_motion_refs;
    xr_partition_vec m_partitions;
    xr_object_placement m_placement = {0, 0, 0, 0, 0, 0};
    xr_object_revision m_revision;
    const xr_surface_factory* m_surface_factory = nullptr;
    std::unordered_map<xr_surface_key, xr_surface*> m_surface_map;
};

}  // namespace brakka
