/*
 * Puts engine data into the host model behind m_model: surfaces become materials, surface groups
 * become empty meshes, and a skeletal motion becomes position and rotation keys on bones that are
 * already there. import_object passes the surfaces to import_surface one by one, up to the first
 * failure, before it adds meshes. import_skl works in two passes, computing the keys of the whole
 * motion in local lists and then writing them to the host, so the skeleton has to be in the model
 * before its motion is imported.
 */
#include "ms3d_ogf_import_test.h"

#include <vector>

#include "ms3d_annotations.h"
#include "xr_log.h"
#include "xr_matrix.h"
#include "xr_object.h"
#include "xr_skl_motion.h"

namespace brakka {

int model_importer::import_surface(const xr_surface& surface)
{
    int index = msModel_AddMaterial(m_model);
    msMaterial* material = msModel_GetMaterialAt(m_model, index);
    // A failed add shows up here as a null material, so the setters below run only on a real one.
    if (material == nullptr)
        return -1;
    msMaterial_SetName(material, surface.name().c_str());
    msMaterial_SetDiffuseTexture(material, surface.texture().c_str());
    msMaterial_SetComment(material, surface_material_comment_text(surface).c_str());
    return 0;
}

int model_importer::import_object(const xr_object& object)
{
    int result = 0;
    for (const auto& surface : object.surfaces()) {
        result = import_surface(*surface);
        if (result < 0)
            break;
    }
    // Only the surface groups carry over, as empty meshes: the object's geometry stays behind.
    for (const auto& mesh : object.meshes()) {
        for (size_t i = 0; i != mesh->surfmaps().size(); ++i) {
            if (msModel_GetMeshAt(m_model, msModel_AddMesh(m_model)) == nullptr)
                return -1;
        }
    }
    return object.meshes().empty() ? result : 0;
}

namespace {

struct host_key {
    int frame;
    f32 value[3];
};

// Values are narrowed to f32 before they are compared, so a difference lost in f32 makes no key.
// The comparison is exact and against the last key kept: poses A, A, B, A at frames 1 to 4 leave
// keys at 1, 3 and 4.
void append_key(std::vector<host_key>& keys, int frame, f64 x, f64 y, f64 z)
{
    host_key key{frame, {f32(x), f32(y), f32(z)}};
    // A run of unchanged poses keeps only its first key.
    if (!keys.empty()) {
        const f32* last = keys.back().value;
        if (last[0] == key.value[0] && last[1] == key.value[1] && last[2] == key.value[2])
            return;
    }
    keys.push_back(key);
}

struct bone_keys {
    msBone* bone;
    std::vector<host_key> positions;
    std::vector<host_key> rotations;
};

}  // namespace

int model_importer::import_skl(const xr_skl_motion& motion)
{
    const s32 first = motion.frame_start();
    const s32 end = motion.frame_end();
    // Widened before subtracting: ends such as -2000000000 and 2000000000 would overflow s32.
    const s64 frames = s64(end) - s64(first);
    if (frames > max_motion_frames) {
        log_message("motion %s has too many frames (%lld)", motion.name().c_str(), static_cast<long long>(frames));
        return -1;
    }

    // Keys are held here until all bone names are resolved, because a missing bone may turn up
    // after others have been computed.
    std::vector<bone_keys> all;
    all.reserve(motion.bone_motions().size());
    for (const auto& bone_motion : motion.bone_motions()) {
        msBone* bone = msModel_GetBoneAt(m_model, msModel_FindBoneByName(m_model, bone_motion->name().c_str()));
        if (bone == nullptr)
            return -1;

        msVec3 rest_rotation, rest_position;
        msBone_GetRotation(bone, rest_rotation);
        msBone_GetPosition(bone, rest_position);
        xr_matrixd rest;
        rest.set_euler_xyz(rest_rotation[0], rest_rotation[1], rest_rotation[2]);
        rest._41 = rest_position[0];
        rest._42 = rest_position[1];
        rest._43 = rest_position[2];
        xr_matrixd rest_inverse;
        rest_inverse.invert_affine(rest);

        bone_keys keys{bone, {}, {}};
        int k = 1;
        // The end frame is exclusive, and host keys count from 1 wherever the motion starts: with
        // first 10, end 13 and 30 fps, samples at 10/30, 11/30 and 12/30 s become keys 1, 2 and 3.
        for (s64 f = first; f < end; ++f, ++k) {
            const f32 t = f32(f) / motion.fps();
            const f64 px = bone_motion->envelope(0).evaluate(t);
            const f64 py = bone_motion->envelope(1).evaluate(t);
            const f64 pz = bone_motion->envelope(2).evaluate(t);
            const f64 h = bone_motion->envelope(3).evaluate(t);
            const f64 p = bone_motion->envelope(4).evaluate(t);
            const f64 b = bone_motion->envelope(5).evaluate(t);

            xr_matrixd frame;
            // Negating bank and z brings the engine's pose into the host's handedness. The rest
            // pose was read from the host and is already in it, so both factors of the product
            // below agree.
            frame.set_heading_pitch_bank(h, p, -b);
            frame._41 = px;
            frame._42 = py;
            frame._43 = -pz;
            xr_matrixd pose;
            // Takes the rest pose out, leaving keys relative to it: a frame equal to the rest pose
            // gives the identity, so zero angles and a zero position.
            pose.multiply(frame, rest_inverse);

            f64 rx, ry, rz;
            pose.get_euler_xyz(rx, ry, rz);
            append_key(keys.rotations, k, rx, ry, rz);
            append_key(keys.positions, k, pose._41, pose._42, pose._43);
        }
        all.push_back(std::move(keys));
    }

    msModel_SetTotalFrames(m_model, int(frames));
    msModel_SetFrame(m_model, 0);
    for (const bone_keys& keys : all) {
        for (const host_key& key : keys.positions)
            msBone_AddPositionKey(keys.bone, f32(key.frame), key.value);
        for (const host_key& key : keys.rotations)
            msBone_AddRotationKey(keys.bone, f32(key.frame), key.value);
    }
    return 0;
}

}  // namespace brakka
