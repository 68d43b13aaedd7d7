// The compiled game model (OGF): the common part of both format versions and the loader.
//
// Contract.
// - xr_ogf is an editable object (xr_object) plus the compiled model's own fields: model type,
//   bounding volumes, texture and shader names, one vertex and one index buffer, embedded
//   children and LOD models, child references. The bone, partition and motion lists, the flags
//   word, user_data, extra_text, motion_refs and the revision are the inherited ones.
// - The concrete classes (xr_ogf_v4, xr_ogf_v3) read one version each. A model is created
//   empty, filled once by load (or load_omf), then only read; call clear before loading again.
// - load(reader) raises on any format error (a failed check or xr_error) and must run inside a
//   load scope (xr_log.h); the model is then half filled and the caller clears or deletes it.
//   load_ogf and load(alias, name) do that themselves and only report success.
// - loaded_chunks bit n is set when chunk n of the model was read (chunk ids stay below 32).
// - Children, LODs and linked models nest at most max_nesting levels below the model that is
//   loaded, in either version; a deeper one fails the load ("models nested more than 32 deep").
// - Children and LOD models are of the same concrete class as their parent, are owned by it and
//   carry no path. The importer reads a model only through the virtual operations below, the
//   children and the inherited lists. Keep the virtual operations in their order.
// - Header (chunk 1): u8 format version, u8 model type, u16 shader id; v4 follows with the
//   bounding box (6 × f32) and the bounding sphere (4 × f32): 44 bytes; the v3 header is 4.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xr_geom_buf.h"
#include "xr_matrix.h"
#include "xr_object.h"
#include "xr_types.h"
#include "xr_vector3.h"

namespace brakka {

class xr_reader;
class xr_ogf;
class xr_bone;
class xr_skl_motion;
struct xr_joint_ik_data;

using xr_ogf_vec = std::vector<std::unique_ptr<xr_ogf>>;

enum : u32 {
    ogf_chunk_header = 1,
};

enum : size_t {
    ogf3_header_size = 4,
    ogf4_header_size = 44,
};

// Model types of OGF v4.
enum : u32 {
    mt4_plain = 0,
    mt4_hierarchy = 1,
    mt4_progressive = 2,
    mt4_animated_skeleton = 3,
    mt4_progressive_2 = 4,  // read as mt4_progressive
    mt4_plain_2 = 5,        // read as mt4_plain
    mt4_lod = 6,
    mt4_static_tree = 7,
    mt4_particle_effect = 8,  // not supported
    mt4_particle_group = 9,   // not supported
    mt4_rigid_skeleton = 10,
    mt4_progressive_tree = 11,
    mt4_motions_only = 64,  // set by load_omf, never read from a header
};

// Model types of OGF v3.
enum : u32 {
    mt3_plain = 0,
    mt3_hierarchy = 1,
    mt3_progressive = 2,
    mt3_progressive_skinned = 3,
    mt3_animated_skeleton = 4,
    mt3_unsupported_6 = 6,  // not supported
    mt3_skinned = 7,
    mt3_required_geometry = 8,  // visual whose vertices and indices are required
    mt3_base_only = 9,
    mt3_base_lods = 10,  // base chunks and embedded LOD models
    mt3_lod = 11,
    mt3_tree = 12,
    mt3_rigid_skeleton = 15,
};

// One row of a model-type table.
struct xr_ogf_type_info {
    u32 code;
    bool supported;  // false: a header with this code is an unimplemented path
    bool hierarchical;
    bool skeletal;
    bool animated;
    bool progressive;
    bool sets_flags;   // false: the object flags word is left as it is
    u32 object_flags;  // the value stored in the object flags word when sets_flags
};

// The row of a code, or null for a code the version does not know.
const xr_ogf_type_info* ogf4_type_info(u32 code);
const xr_ogf_type_info* ogf3_type_info(u32 code);

// Minimum corner, then maximum corner.
struct xr_ogf_bbox {
    xr_vector3 min = {0, 0, 0};
    xr_vector3 max = {0, 0, 0};
};

struct xr_ogf_bsphere {
    xr_vector3 center = {0, 0, 0};
    f32 radius = 0;
};

// Records both versions store alike.
enum : size_t {
    ogf_lod_face_size = 112,
    ogf_lod_face_count = 8,
    ogf_tree_size = 104,  // 64-byte transform, two 20-byte colour records
};

// A reference into an external geometry container: buffer index, offset, size.
struct ogf_buffer_ref {
    u32 index = 0;
    u32 offset = 0;
    u32 size = 0;
    bool operator==(const ogf_buffer_ref&) const = default;
};

// Three u32 in the order of the fields.
void read_buffer_ref(xr_reader& r, ogf_buffer_ref& ref);

// Three f32: x, y, z.
void read_vector3(xr_reader& r, xr_vector3& v);

// The joint data of an IK record: u32 type, three axes of (2 x f32 limit, spring factor,
// damping factor), then the spring and damping factor.
void read_joint_ik_data(xr_reader& r, xr_joint_ik_data& ik);

// The end of an IK record: bind rotation, bind offset, mass, centre of mass; the bind length
// becomes 0.5.
void read_bind_pose_and_mass(xr_reader& r, xr_bone& bone);

// The part of a motion definition that every form stores alike, after the flags: s16 bone or
// partition, u16 motion id, then speed, power, accrue and falloff. Answers the motion id.
u16 read_motion_def_body(xr_reader& r, xr_skl_motion& motion);

struct ogf_lod_face {
    u8 data[ogf_lod_face_size];
};

// Five 32-bit values, stored as read.
struct ogf_tree_colors {
    u32 values[5];
};

class xr_ogf : public xr_object {
public:
    // A file can nest models as deep as its bytes allow, and every level is one more frame of
    // recursion: a crafted one would overflow the stack long before it is read. Real models nest
    // two or three levels.
    static constexpr unsigned max_nesting = 32;

    ~xr_ogf() override;

    // A skeletal-default surface: a hierarchical model takes texture and shader from the
    // children numbered by the key's texture and shader index (an index past the children
    // fails the check); others their own. Key flag bit 3 (two-sided) gives surface flags 1.
    std::unique_ptr<xr_surface> create_surface(xr_surface_key key) const override;
    // xr_object's clear, then loaded_chunks 0, no path, zero bounding volumes, no texture and
    // shader, empty buffers, no children, LODs or child references. version and model_type stay.
    void clear() override;
    // The geometry as one editable mesh through the mesh builder (a hierarchy's children as one
    // surface each), named after the file ("ogfShape" without a path), the surfaces named;
    // then the children and LODs are gone.
    void to_editable() override;

    // Reads the whole model from r (the file, or the sub-chunk of an embedded model). Raises on
    // format errors: call inside a load scope.
    virtual void load(xr_reader& r) = 0;
    // Opens the file through the file system; false if it does not open or does not load (the
    // model is then cleared).
    virtual bool load(const char* path_alias, const char* name);

    virtual bool hierarchical() const = 0;
    virtual bool skeletal() const = 0;
    virtual bool animated() const = 0;
    virtual bool progressive() const = 0;
    virtual bool has_description() const = 0;
    virtual const std::string& texture() const;
    virtual const std::string& shader() const;
    virtual u32 texture_id() const = 0;
    virtual u32 shader_id() const = 0;
    virtual const xr_vbuf& vb() const;
    // A progressive model's most detailed level; otherwise the indices field.
    virtual const xr_ibuf& ib() const;

    u32 loaded_chunks() const { return m_loaded_chunks; }
    bool loaded(u32 chunk_id) const { return chunk_id < 32 && (m_loaded_chunks >> chunk_id & 1) != 0; }
    const std::string& path() const { return m_path; }
    void set_path(const std::string& path) { m_path = path; }
    // On the next load, leaves out the embedded child models (see ogf_parts::skeleton).
    void set_skeleton_only(bool skeleton_only) { m_skeleton_only = skeleton_only; }
    u32 version() const { return m_version; }
    u32 model_type() const { return m_model_type; }
    const xr_ogf_bbox& bbox() const { return m_bbox; }
    const xr_ogf_bsphere& bsphere() const { return m_bsphere; }
    const xr_vbuf& vertices() const { return m_vertices; }
    xr_vbuf& vertices() { return m_vertices; }
    const xr_ibuf& indices() const { return m_indices; }
    xr_ibuf& indices() { return m_indices; }
    const xr_ogf_vec& children() const { return m_children; }
    xr_ogf_vec& children() { return m_children; }
    const std::vector<u32>& child_refs() const { return m_child_refs; }
    std::vector<u32>& child_refs() { return m_child_refs; }
    const xr_ogf_vec& lods() const { return m_lods; }
    xr_ogf_vec& lods() { return m_lods; }

protected:
    // Held for the whole of each load(reader): counts the loads in progress, one inside the
    // other, and fails the check when there would be more than max_nesting below the first.
    class nesting_guard {
    public:
        nesting_guard();
        ~nesting_guard();
        nesting_guard(const nesting_guard&) = delete;
        nesting_guard& operator=(const nesting_guard&) = delete;
    };

    // version: 3 or 4; everything else empty.
    explicit xr_ogf(u32 version);

    void set_chunk_loaded(u32 chunk_id) { m_loaded_chunks |= u32(1) << (chunk_id & 31); }

    u32 m_loaded_chunks = 0;
    bool m_skeleton_only = false;
    std::string m_path;
    u32 m_version;
    u32 m_model_type = 0;
    xr_ogf_bbox m_bbox;
    xr_ogf_bsphere m_bsphere;
    std::string m_texture;
    std::string m_shader;
    xr_vbuf m_vertices;
    xr_ibuf m_indices;
    xr_ogf_vec m_children;
    std::vector<u32> m_child_refs;
    xr_ogf_vec m_lods;
};

// A model of one format version (xr_ogf_v3, xr_ogf_v4): the type predicates answer from that
// version's model-type table (ogf3_type_info or ogf4_type_info), which stays the class's even when
// a file's version byte says otherwise; and the fields both versions read alike.
class xr_ogf_versioned : public xr_ogf {
public:
    using type_table = const xr_ogf_type_info* (*)(u32 code);

    // False for a code the version does not know.
    bool hierarchical() const override;
    bool skeletal() const override;
    bool animated() const override;
    bool progressive() const override;
    // A progressive model's most detailed level (lod0_indices); otherwise the indices field.
    const xr_ibuf& ib() const override;

    // The type row of the model's type (null for a code the version does not know).
    const xr_ogf_type_info* type_info() const { return m_type_table(m_model_type); }

    const ogf_lod_face* lod_faces() const { return m_lod_faces; }
    const xr_ibuf& lod0_indices() const { return m_lod0_indices; }
    const ogf_buffer_ref& vb_ref() const { return m_vb_ref; }
    const ogf_buffer_ref& ib_ref() const { return m_ib_ref; }
    const ogf_tree_colors* tree_colors() const { return m_tree_colors; }
    const xr_matrix& tree_xform() const { return m_tree_xform; }
    const std::string& source_name() const { return m_source_name; }
    const std::string& build_name() const { return m_build_name; }
    u32 build_time() const { return m_build_time; }

protected:
    xr_ogf_versioned(u32 version, type_table types) : xr_ogf(version), m_type_table(types) {}

    // The defined motion of the keys named name; none logs "unknown motion %s" and raises
    // xr_error.
    xr_skl_motion& motion_of_keys(const char* name) const;
    // The description record (v3 chunk 27, v4 chunk 18): source name, build name, u32 build
    // time, then the revision's owner name, u32 creation time, modifier name, u32 modification
    // time.
    void read_description_record(xr_reader& r);

    ogf_lod_face m_lod_faces[ogf_lod_face_count] = {};
    // The version's own: an owned, rebuilt list (v3) or a view into the indices (v4).
    xr_ibuf m_lod0_indices;
    ogf_buffer_ref m_vb_ref;
    ogf_buffer_ref m_ib_ref;
    ogf_tree_colors m_tree_colors[2] = {};
    xr_matrix m_tree_xform{};
    std::string m_source_name;
    std::string m_build_name;
    u32 m_build_time = 0;

private:
    type_table m_type_table;
};

// Opens the file through the file system and loads it as the class its header's version byte
// names. None when the file does not open (nothing logged), its version is unknown
// ("load_ogf: unknown version %u") or it does not load (the check's or the motion reader's line
// is logged; the half-loaded model is deleted).
std::unique_ptr<xr_ogf> load_ogf(const char* path);

// What load_ogf reads: the whole model, or its skeleton (everything but the embedded child
// models, which hold the geometry), for a caller that wants only its bones and motions.
enum class ogf_parts { whole, skeleton };
std::unique_ptr<xr_ogf> load_ogf(const char* path, ogf_parts parts);

// The same on a whole file already in memory; path is stored in the model as given.
std::unique_ptr<xr_ogf> load_ogf(xr_reader& r, const char* path);

}  // namespace brakka
