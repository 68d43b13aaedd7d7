// The conversions of the importer: what each source format adds to the host model.
//
// Engine and host differ in handedness: points (x, y, z) become (x, y, -z) and triangle
// corners (a, b, c) become (c, b, a), per-corner data following its vertex. Every operation
// adds to the model as it finds it and returns 0, or -1 on failure (what was added before the
// failure stays).
//
// Game models (import_ogf): the skeleton first (with the offer to convert a character between
// the 45-bone ShoC and the 47-bone CS/CoP layouts), then one material and one mesh per child
// (or for the model itself), then the conversion's follow-up on the host model, then the
// comments that carry what the host has no fields for (ms3d_annotations.h). A vertex weighted
// to a bone that got no host bone (bones the conversion drops, root trees after the first, an
// index past the bone list) takes the first imported root bone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ms3d_motion_import.h"
#include "ms_model_lib.h"
#include "xr_types.h"

namespace brakka {

class xr_object;
class xr_surface;
class xr_skl_motion;
class xr_ogf;
class xr_dm;
class xr_bone;
class xr_vbuf;
class xr_ibuf;
struct vertex_influence;

class model_importer {
public:
    explicit model_importer(msModel* model) : m_model(model) {}

    // A compiled game model: skeleton, meshes and materials, comments.
    int import_ogf(xr_ogf& model);
    // The same for a model nobody needs afterwards: each child's vertex and index arrays are
    // freed as soon as its mesh is in the host model, so that the host records of the next
    // child take their memory instead of fresh pages. The host model is the same either way.
    int import_ogf(std::unique_ptr<xr_ogf> model);
    // One material and one mesh from one model's (or child's) vertex and index buffers; bones
    // from the table of the skeleton step when given. A triangle index at or past the vertex
    // count fails with nothing added for this mesh.
    int import_ogf_mesh(const xr_ogf& source, const std::vector<int>* bone_table);
    // A detail model: one material and one mesh named "default", no normals, no comment. More
    // than 65534 vertices, more than 196602 indices, a count not divisible by 3 or an index at
    // or past the vertex count fail after the material and the empty mesh are added.
    int import_dm(const xr_dm& dm);

    // The surfaces of an editable object as materials, and one empty mesh per surface group.
    int import_object(const xr_object& object);
    int import_surface(const xr_surface& surface);
    // Key frames on the host bones of the same names, by the animation rule of
    // ms3d_motion_import.h; nothing is added when a bone is missing.
    int import_skl(const xr_skl_motion& motion);

    // Why the last operation failed, in words for the user: the one place a caller reads a
    // failure's reason after any operation. Empty when it succeeded or when its own log lines
    // have said why; every operation starts it afresh.
    const std::string& failure() const { return m_failure; }

    // Motions longer than this are refused: a broken frame range must not run for hours.
    static constexpr int max_motion_frames = int(ms3d_max_motion_frames);
    // The limits of a detail model's buffers.
    static constexpr u32 max_detail_vertices = 65534;
    static constexpr u32 max_detail_indices = 196602;

    // The conversion questions, in Windows-1251, and their caption.
    static const char npc_shoc_question[];
    static const char npc_cs_cop_question[];
    static const char question_caption[];

private:
    struct npc_flags {
        bool root_added = false;
        bool turn_vertices = false;
        int first_new_bone = 0;  // host bones from here on were added by this import
    };

    int import_ogf_model(xr_ogf& model, bool release_children);
    // The skeleton step: may ask, adds the host bones, fills the table (empty: no skeleton).
    int import_skeleton(xr_ogf& model, std::vector<int>& table, npc_flags& flags);
    // The bone and its descendants, depth first in children order.
    int import_bones(const xr_bone& bone, const xr_object& model, std::vector<int>& table);
    // After the meshes: the pelvis under "bip01", and every host vertex turned half a turn.
    void npc_follow_up(const npc_flags& flags);
    bool ask(const char* question);
    int import_detail(const std::string& texture, const xr_vbuf& vb, const xr_ibuf& ib);
    std::string texture_path(const std::string& texture) const;

    msModel* m_model;
    std::string m_failure;
    int m_fallback_bone = -1;  // the first imported root bone: where unmatched weights go
};

}  // namespace brakka
