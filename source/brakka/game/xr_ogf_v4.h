// OGF v4: the compiled game model of format version 4, its skeleton, its motions and the
// stand-alone motion file (OMF).
//
// Contract.
// - load reads the header (chunk 1, required), then the chunks of the model type's groups in a
//   fixed order, setting loaded_chunks bit n for each chunk n read, then walks the top level.
//   "Found" chunks must be stored uncompressed (a compressed one fails the load); "opened"
//   chunks (6, 9, 14, 15, 17, 18, 22, 23 and the numbered models inside 9 and 23) may be LZHUF
//   compressed. Every count is distrusted until what it promises fits in its chunk.
// - Children (chunk 9) and LOD models (chunk 23) are complete models read as v4 whatever their
//   own version byte says; they carry no path.
// - Bones come from chunk 13 (names; linked by name), IK data from chunk 16 (one record per bone),
//   partitions and motion definitions from chunk 15, motion keys from chunk 14 (one track per
//   bone for every motion, matched to its definition by name). A motion name without a
//   definition logs "unknown motion %s" and raises xr_error. A place of the bone or motion list
//   that nothing fills is a format error.
// - ib() of a progressive model (types 2 and 4) is a view of its most detailed level, borrowed
//   from the model's own indices; type 11 has none and answers an empty buffer.
// - load_omf: chunks 15 then 14 of a motion file (required); the partitions create the bones.
#pragma once

#include <string>

#include "xr_bone.h"
#include "xr_geom_buf.h"
#include "xr_matrix.h"
#include "xr_ogf.h"
#include "xr_skl_motion.h"
#include "xr_vector3.h"

namespace brakka {

class xr_ogf4_key_store;

// Chunk ids of a v4 model.
enum : u32 {
    ogf4_chunk_texture = 2,       // find: texture name, shader name
    ogf4_chunk_vertices = 3,      // find: u32 format, u32 count, vertices
    ogf4_chunk_indices = 4,       // find: u32 count, u16 indices
    ogf4_chunk_windows = 6,       // open: sliding windows
    ogf4_chunk_vb_ref = 7,        // find: 3 x u32
    ogf4_chunk_ib_ref = 8,        // find: 3 x u32
    ogf4_chunk_children = 9,      // open: sub-chunks 0, 1, ... each a model
    ogf4_chunk_child_refs = 10,   // find: u32 count, count x u32
    ogf4_chunk_lod_faces = 11,    // find: 8 x 112 bytes
    ogf4_chunk_tree = 12,         // find: 64-byte transform, two 20-byte colour records
    ogf4_chunk_bone_names = 13,   // find
    ogf4_chunk_motions = 14,      // open: motion keys
    ogf4_chunk_smparams = 15,     // open: motion parameters
    ogf4_chunk_ik_data = 16,      // find
    ogf4_chunk_user_data = 17,    // open: one string
    ogf4_chunk_description = 18,  // open
    ogf4_chunk_motion_ref = 19,   // find: one string
    ogf4_chunk_swi_ref = 20,      // find: u32
    ogf4_chunk_geom_ref = 21,     // find: 6 x u32
    ogf4_chunk_fast_path = 22,    // open: only noted
    ogf4_chunk_lods = 23,         // open: models, or a string when 256 bytes or fewer
    ogf4_chunk_motion_refs = 24,  // find: u32 count, count strings
};

enum : size_t {
    ogf4_lod_face_size = ogf_lod_face_size,
    ogf4_lod_face_count = ogf_lod_face_count,
    ogf4_tree_size = ogf_tree_size,
    ogf4_bone_box_size = 60,          // rotation 3 x 3, centre, half extents: skipped
    ogf4_ik_record_fixed_size = 232,  // a record without its game-material string
    ogf4_lods_string_limit = 256,     // chunk 23 of this size or less holds a string
};

// Bit 31 of a motion's length word is not part of the length.
constexpr u32 ogf4_motion_length_mask = 0x7fffffffu;

// Parameters versions of chunk 15; 4 adds the marks.
enum : u16 {
    ogf4_smparams_version_3 = 3,
    ogf4_smparams_version_4 = 4,
};

// Track flags of a bone's keys.
enum : u8 {
    ogf4_track_translation = 0x01,     // translation is animated
    ogf4_track_rotation_const = 0x02,  // one constant rotation
    ogf4_track_translation_16 = 0x04,  // animated translation in 16-bit steps (else 8-bit)
};

// A bone id of a partition must stay below this.
constexpr u32 ogf4_max_partition_bone = 64;

using ogf4_buffer_ref = ogf_buffer_ref;
using ogf4_lod_face = ogf_lod_face;
using ogf4_tree_colors = ogf_tree_colors;

// A stored rotation (4 x s16: x, y, z, w, each / 32767) as the three angles of a bone motion's
// rotation envelopes, in their order. Computed in double precision; also used by OGF v3.
xr_vector3 ogf_quaternion_angles(s16 x, s16 y, s16 z, s16 w);

class xr_ogf_v4 : public xr_ogf_versioned {
public:
    // Reading code of the bone, partition and motion records; no fields of their own.
    class bone_io : public xr_bone {
    public:
        // Name, parent name, 60 skipped bytes; the vmap name copies the name.
        void read_name(xr_reader& r);
        // One IK record (version 1, else check); the bind length becomes 0.5.
        void read_ik_data(xr_reader& r);
    };
    class partition_io : public xr_partition {
    public:
        // Name, u16 count, count (bone name, u32 id); bones missing at their id are made.
        void read(xr_reader& r, xr_bone_vec& bones);
    };
    class motion_io : public xr_skl_motion {
    public:
        // One definition of chunk 15 (marks with parameters version 4); answers its motion id.
        u16 read_params(xr_reader& r, u16 version);
        // Length word and one track per bone, in list order.
        void read_keys(xr_reader& r, const xr_bone_vec& bones);
    };
    class bone_motion_io : public xr_bone_motion {
    public:
        explicit bone_motion_io(const std::string& name) : xr_bone_motion(name) {}
        // One bone track with frames keys per animated channel, decoded when first used.
        void read(xr_reader& r, u32 frames);
        // Checks one track and records it in store (which then gives its envelopes their
        // keys: xr_ogf4_key_store::attach); answers its number in the store.
        u32 read(xr_reader& r, u32 frames, xr_ogf4_key_store& store);
    };

    xr_ogf_v4();
    ~xr_ogf_v4() override;

    // xr_ogf's clear, then no windows, an empty lod0 view, no source and build names.
    void clear() override;

    using xr_ogf::load;
    void load(xr_reader& r) override;

    bool has_description() const override;
    u32 texture_id() const override;
    u32 shader_id() const override;

    // A motion file; false when it does not open or does not load (the model is then cleared).
    virtual bool load_omf(const char* path);
    // The same on a whole motion file in memory.
    bool load_omf(xr_reader& r);

    u32 header_shader_id() const { return m_header_shader_id; }
    const xr_swibuf& windows() const { return m_windows; }
    u32 swi_ref() const { return m_swi_ref; }

protected:
    void read_header(xr_reader& r);
    void read_base(xr_reader& r);
    void read_visual(xr_reader& r);
    void read_hierarchy(xr_reader& r);
    void read_progressive(xr_reader& r);
    void read_rigid_skeleton(xr_reader& r);
    void read_animated_skeleton(xr_reader& r);
    void read_lod(xr_reader& r);
    void read_static_tree(xr_reader& r);
    void read_progressive_tree(xr_reader& r);

    void read_description(xr_reader& r);
    void read_texture(xr_reader& r);
    void read_vertices(xr_reader& r);
    void read_indices(xr_reader& r);
    void read_children(xr_reader& r);
    void read_child_refs(xr_reader& r);
    void read_lods(xr_reader& r);
    void read_bone_names(xr_reader& r);
    void read_ik_data(xr_reader& r);
    void read_tree(xr_reader& r);
    void read_motion_refs(xr_reader& r);
    void read_motion_params(xr_reader& r);
    void read_motion_keys(xr_reader& r);

    u32 m_header_shader_id = 0;
    xr_swibuf m_windows;
    u32 m_swi_ref = 0;
};

}  // namespace brakka
