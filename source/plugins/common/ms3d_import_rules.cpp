/*
 * Adds bones, vertex bindings and materials to a host model. ms3d_import_bones records in the
 * table which host bone each engine bone became, and ms3d_set_vertex_bones looks its bones up
 * there, so the skeleton has to be imported before the vertices are bound. Surfaces depend on
 * neither step.
 */
#include "ms3d_import_rules.h"

#include <algorithm>
#include <unordered_map>

#include "ms3d_annotations.h"
#include "ms3d_rotation.h"
#include "xr_bone.h"
#include "xr_geom_buf.h"
#include "xr_log.h"
#include "xr_object.h"
#include "xr_surface.h"

namespace brakka {

int ms3d_weight_percent(f32 weight)
{
    // The conversion at the end truncates, so the added 0.501 does the rounding: 0.996 becomes
    // 100.101 and gives 100, while 0.25 becomes 25.501 and gives 25.
    const f32 v = weight * 100.0f + 0.501f;
    // Only a NaN differs from itself.
    if (!(v == v))
        return 0;
    // This is the largest single-precision value below 2^31; the next one no longer fits an int.
    if (v >= 2147483520.0f)
        return 2147483647;
    if (v <= -2147483520.0f)
        return -2147483647 - 1;
    return int(v);
}

int ms3d_import_bones(msModel* model, const xr_bone& start, const xr_object& object, std::vector<int>& table,
                      int& start_index)
{
    const xr_bone_vec& list = object.bones();
    std::unordered_map<const xr_bone*, size_t> position;
    position.reserve(list.size());
    for (size_t i = 0; i != list.size(); ++i)
        position.emplace(list[i].get(), i);

    // Depth first in children order, without recursion: a bone chain from a file may be as
    // deep as the list is long.
    std::vector<bool> added(list.size(), false);
    std::vector<const xr_bone*> pending{&start};
    while (!pending.empty()) {
        const xr_bone* bone = pending.back();
        pending.pop_back();
        auto found = position.find(bone);
        // A bone outside the object's list has no position, and the position selects its table
        // entry.
        check(found != position.end());
        const size_t i = found->second;
        // Tested when a bone is taken off the stack, so a bone pushed twice, or a loop among the
        // children, cannot add it again or keep the walk going.
        if (added[i])
            continue;
        added[i] = true;

        const int index = msModel_AddBone(model);
        msBone* host_bone = msModel_GetBoneAt(model, index);
        if (index < 0 || host_bone == nullptr)
            return -1;
        // Written without a size check: the caller provides an entry for every bone of the list.
        // Bones not reached from `start` keep the caller's value, which ms3d_host_bone takes as
        // "none" when negative.
        table[i] = index;
        if (bone == &start)
            start_index = index;
        msBone_SetName(host_bone, bone->name().c_str());
        if (!bone->parent_name().empty())
            msBone_SetParentName(host_bone, bone->parent_name().c_str());
        const bone_pose pose = host_pose_from_engine(bone->bind_rotate(), bone->bind_offset());
        const msVec3 p = {pose.position.x, pose.position.y, pose.position.z};
        const msVec3 r = {pose.rotation.x, pose.rotation.y, pose.rotation.z};
        msBone_SetPosition(host_bone, p);
        msBone_SetRotation(host_bone, r);
        // Pushed in reverse so that the first child is on top and its whole subtree is added
        // before the second child.
        for (auto child = bone->children().rbegin(); child != bone->children().rend(); ++child)
            pending.push_back(*child);
    }
    return 0;
}

void ms3d_set_vertex_bones(msMesh* mesh, int index, msVertex* vertex, const vertex_influence& influence,
                           const std::vector<int>& table, int fallback)
{
    const u32 n = influence.count;
    // The vertex readers give every skinned vertex one to four entries.
    check(n >= 1 && n <= vertex_influence::max_entries);
    // A single influence leaves the extended vertex data untouched, weights included.
    if (n == 1) {
        msVertex_SetBoneIndex(vertex, ms3d_host_bone(influence.entries[0].bone, table, fallback));
        return;
    }
    // Largest weight first, equal weights in their stored order.
    vertex_influence sorted = influence;
    sorted.sort_by_weight();
    msVertex_SetBoneIndex(vertex, ms3d_host_bone(sorted.entries[0].bone, table, fallback));
    // Extra bones are shifted down by one slot, weights are not: weights 0.2, 0.5 and 0.3 are
    // stored as 50, 30, 20, with the 0.5 bone on the vertex and the other two in slots 0 and 1.
    msVertexEx* ex = msMesh_GetVertexExAt(mesh, index);
    for (u32 i = 1; i < n; ++i)
        msVertexEx_SetBoneIndices(ex, int(i - 1), ms3d_host_bone(sorted.entries[i].bone, table, fallback));
    // The host keeps three weights; the fourth is what is left of 100.
    for (u32 i = 0; i < std::min<u32>(n, 3); ++i)
        msVertexEx_SetBoneWeights(ex, int(i), ms3d_weight_percent(sorted.entries[i].weight));
}

int ms3d_import_surface(msModel* model, const xr_surface& surface)
{
    int index = msModel_AddMaterial(model);
    msMaterial* material = msModel_GetMaterialAt(model, index);
    if (material == nullptr)
        return -1;
    msMaterial_SetName(material, surface.name().c_str());
    msMaterial_SetDiffuseTexture(material, surface.texture().c_str());
    msMaterial_SetComment(material, surface_material_comment_text(surface).c_str());
    return 0;
}

}  // namespace brakka
