// OGF v3: the compiled game model of format version 3, the older generation of the format.
//
// Contract.
// - load reads the header (chunk 1, required: u8 version, u8 model type, u16 shader id, which
//   becomes both texture_id and shader_id), then the chunks of the model type's groups in a
//   fixed order, setting loaded_chunks bit n for each chunk n read, then walks the top level.
//   "Found" chunks must be stored uncompressed (a compressed one fails the load); "opened"
//   chunks (9, 14, 16, 17, 18, 20, 23, 24, 25, 26, 28, 29 and the numbered models inside 16 and
//   17) may be LZHUF compressed. Every count is distrusted until what it promises fits in its
//   chunk, and no record is read past its chunk.
// - Children come embedded (chunk 17), as references (chunk 12) or linked (chunk 5: files
//   beside the model, read as v3; a file that does not open is skipped; a name that would leave
//   the model's folder is skipped with a log line). Embedded and linked models carry no path.
//   Models nest at most xr_ogf::max_nesting deep.
// - Progressive models (types 2 and 3) rebuild their full-detail index list from the vertex
//   split map (chunk 9) into an owned copy that ib() returns. A split or fixup that points past
//   its list fails the load.
// - Skeletons: bones from chunk 13 (linked by name), IK data from chunk 28, 25 or 23 (the first
//   present; one record per bone, consumed exactly). Bind poses of chunk 23 are in model space
//   and are turned into parent space. The vertices of a rigid skeleton's children are moved into
//   model space by the bone of their first influence: a vertex without influence, or whose bone
//   is past the list, fails the load.
// - Animated skeletons (type 4): a motion reference (chunk 29), or motion definitions (chunk
//   20, chunk 18, else the LTX file beside the model, xr_ogf_v3_motion_defs.cpp) followed by the
//   motion keys (chunk 26, else 14). A motion name in the keys without a definition logs
//   "unknown motion %s" and raises xr_error. A place of the motion list that no definition
//   fills is a format error.
#pragma once

#include <string>
#include <vector>

#include "xr_bone.h"
#include "xr_geom_buf.h"
#include "xr_matrix.h"
#include "xr_ogf.h"
#include "xr_skl_motion.h"

namespace brakka {

// Chunk ids of a v3 model.
enum : u32 {
    ogf3_chunk_texture = 2,          // find: texture name, shader name
    ogf3_chunk_texture_ids = 3,      // find: u32 texture id, u32 shader id
    ogf3_chunk_linked_children = 5,  // find: u32 count, count file names
    ogf3_chunk_bbox = 6,             // find: 6 x f32
    ogf3_chunk_vertices = 7,         // find: u32 format, u32 count, vertices
    ogf3_chunk_indices = 8,          // find: u32 count, u16 indices
    ogf3_chunk_pmap = 9,             // open: progressive map, sub-chunks 1, 2, 3
    ogf3_chunk_vb_ref = 10,          // find: 3 x u32
    ogf3_chunk_bsphere = 11,         // find: 4 x f32
    ogf3_chunk_child_refs = 12,      // find: u32 count, count x u32
    ogf3_chunk_bone_names = 13,      // find: u32 count, bone records
    ogf3_chunk_motions_0 = 14,       // open: motion keys, first track form
    ogf3_chunk_dperf = 15,           // find: only looked for in type 6
    ogf3_chunk_lods = 16,            // open: sub-chunks 0, 1, ... each a model
    ogf3_chunk_children = 17,        // open: sub-chunks 0, 1, ... each a model
    ogf3_chunk_smparams_0 = 18,      // open: motion parameters, first form
    ogf3_chunk_ib_ref = 19,          // find: 3 x u32
    ogf3_chunk_smparams_1 = 20,      // open: motion parameters, second form
    ogf3_chunk_lod_faces = 21,       // find: 8 x 112 bytes
    ogf3_chunk_tree = 22,            // find: 64-byte transform, two 20-byte records
    ogf3_chunk_ik_data_0 = 23,       // open: IK data, first form (model-space bind poses)
    ogf3_chunk_user_data = 24,       // open: one string
    ogf3_chunk_ik_data_1 = 25,       // open: IK data, second form
    ogf3_chunk_motions_1 = 26,       // open: motion keys, second track form
    ogf3_chunk_description = 27,     // find
    ogf3_chunk_ik_data_2 = 28,       // open: IK data, third form (the v4 record)
    ogf3_chunk_motion_ref = 29,      // open: one string
};

// Sub-chunks of the progressive map (chunk 9).
enum : u32 {
    ogf3_pmap_vsplit_base = 1,  // u32 base vertices, u32 reserved
    ogf3_pmap_vsplits = 2,      // one u32 per vertex above the base
    ogf3_pmap_fixups = 3,       // u32 count, count u16
};

enum : size_t {
    ogf3_lod_face_size = ogf_lod_face_size,
    ogf3_lod_face_count = ogf_lod_face_count,
    ogf3_tree_size = ogf_tree_size,
    ogf3_bone_box_size = 60,     // rotation 3 x 3, centre, half extents
    ogf3_joint_block_v4 = 76,    // chunk 28
    ogf3_joint_block_1 = 72,     // chunk 25: the v4 block without its last f32
    ogf3_joint_block_0 = 60,     // chunk 23: bone data chunk 6's payload alone
    ogf3_ik_record_version = 1,  // the version word of a chunk-28 record
};

using ogf3_buffer_ref = ogf_buffer_ref;
using ogf3_lod_face = ogf_lod_face;
using ogf3_tree_colors = ogf_tree_colors;

class xr_ogf_v3 : public xr_ogf_versioned {
public:
    class bone_io : public xr_bone {
    public:
        // Name, parent name and the 60 bounding-box bytes, which become the shape's box.
        void read_name(xr_reader& r);
        // One IK record of chunk 28, 25 or 23.
        void read_ik_data(xr_reader& r, u32 chunk_id);
    };
    class partition_io : public xr_partition {
    public:
        // Name, u16 count, count entries of the given form (1: u32 bone index; 2: bone name;
        // 3: bone name and u32 bone index, which must agree; other forms: no bytes, an empty
        // name).
        void read(xr_reader& r, u16 form, const xr_bone_vec& bones);
    };
    class motion_io : public xr_skl_motion {
    public:
        // One motion of chunk 18; returns the motion id.
        u16 read_params_0(xr_reader& r);
        // One motion of chunk 20 (the v4 definition without marks); returns the motion id.
        u16 read_params_1(xr_reader& r);
        // Length word and one track per bone in list order, in the form of chunk 14 or 26.
        void read_keys(xr_reader& r, const xr_bone_vec& bones, u32 chunk_id);
    };
    class bone_motion_io : public xr_bone_motion {
    public:
        explicit bone_motion_io(const std::string& name) : xr_bone_motion(name) {}
        // Chunk 14: frames times a quaternion and a translation.
        void read_0(xr_reader& r, u32 frames);
        // Chunk 26: translation flag, quaternions, then 8-bit translation steps or one
        // translation.
        void read_1(xr_reader& r, u32 frames);
    };

    xr_ogf_v3();
    ~xr_ogf_v3() override;

    // xr_ogf's clear, then no progressive map and no full-detail index list.
    void clear() override;

    void load(xr_reader& r) override;

    bool has_description() const override;
    u32 texture_id() const override;
    u32 shader_id() const override;

    u32 base_vertices() const { return m_base_vertices; }
    u32 pmap_reserved() const { return m_pmap_reserved; }
    const std::vector<u32>& vertex_splits() const { return m_vertex_splits; }
    u32 split_fixup_count() const { return m_split_fixup_count; }
    const std::vector<u16>& split_fixups() const { return m_split_fixups; }

protected:
    void read_base(xr_reader& r);
    void read_visual(xr_reader& r);
    void read_hierarchy(xr_reader& r);
    void read_progressive_map(xr_reader& r);
    void read_skinned_check(xr_reader& r);
    void read_rigid_skeleton(xr_reader& r);
    void read_animated_skeleton(xr_reader& r);

    void read_vertices(xr_reader& r);
    void read_indices(xr_reader& r);
    // Numbered sub-chunks 0, 1, ... of s, each a complete model.
    void read_embedded(xr_reader& s, xr_ogf_vec& models);
    void read_linked_children(xr_reader& r);
    void read_bone_names(xr_reader& r);
    void read_ik_data(xr_reader& r);
    void convert_bind_poses();
    void move_child_vertices();
    // The opened chunk 18 or 20.
    void read_motion_params(xr_reader& s, u32 chunk_id);
    // The opened chunk 14 or 26.
    void read_motion_keys(xr_reader& s, u32 chunk_id);
    // The LTX motion definitions beside the model (xr_ogf_v3_motion_defs.cpp).
    void read_motion_defs();

    // Reader of a chunk that the format finds (plain data), or null when missing or empty.
    std::unique_ptr<xr_reader> find(xr_reader& r, u32 chunk_id);
    // The same for a chunk it opens (may be compressed).
    std::unique_ptr<xr_reader> open(xr_reader& r, u32 chunk_id);

    u32 m_texture_id = 0;
    u32 m_shader_id = 0;
    u32 m_base_vertices = 0;
    u32 m_pmap_reserved = 0;
    std::vector<u32> m_vertex_splits;
    u32 m_split_fixup_count = 0;
    std::vector<u16> m_split_fixups;
};

}  // namespace brakka
