/*
 * Samples a motion's envelopes frame by frame into keys relative to the host bones' rest pose,
 * then writes those keys to the host in a separate step. ms3d_sample_motion only reads the model,
 * so a failure leaves it unchanged; ms3d_add_motion_keys does the writing. The sampled keys hold
 * pointers to host bones, which must stay valid between the two calls.
 */
#include "ms3d_motion_import.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "xr_envelope.h"
#include "xr_log.h"
#include "xr_matrix.h"
#include "xr_skl_motion.h"

namespace brakka {

namespace {

void append_key(std::vector<ms3d_motion_key>& keys, int frame, f64 x, f64 y, f64 z)
{
    // Narrowed before the comparison, so that keys are compared as they are stored. Equal poses at
    // frames 1 and 2 and a new one at 3 leave keys 1 and 3.
    ms3d_motion_key key{frame, {f32(x), f32(y), f32(z)}};
    // A run of unchanged poses keeps only its first key.
    if (!keys.empty()) {
        const f32* last = keys.back().value;
        if (last[0] == key.value[0] && last[1] == key.value[1] && last[2] == key.value[2])
            return;
    }
    keys.push_back(key);
}

// Whether a key of the motion lies on or past its end frame.
bool keyed_at_end(const xr_skl_motion& motion)
{
    const f64 fps = motion.fps();
    for (const auto& bone_motion : motion.bone_motions()) {
        for (int e = 0; e != 6; ++e) {
            for (const xr_key& key : bone_motion->envelope(e).keys()) {
                // Rounds to the nearest frame, as key times are seconds: at 30 fps a key at 0.999
                // s counts as frame 30. Kept in floating point, since a large time might not fit
                // an integer.
                const f64 frame = std::floor(f64(key.time) * fps + 0.5);
                if (frame >= f64(motion.frame_end()))
                    return true;
            }
        }
    }
    return false;
}

}  // namespace

s64 ms3d_motion_frames(const xr_skl_motion& motion)
{
    // Widened first, because the difference of two ints can overflow. A range of 0 to 30 gives 30
    // frames, or 31 when a key lies at frame 30 or later; a negative range is returned as it is.
    const s64 frames = s64(motion.frame_end()) - s64(motion.frame_start());
    return frames >= 0 && keyed_at_end(motion) ? frames + 1 : frames;
}

int ms3d_sample_motion(msModel* model, const xr_skl_motion& motion, ms3d_motion_keys& keys, std::string& reason)
{
    reason.clear();
    keys = {};
    const s64 frames = ms3d_motion_frames(motion);
    // This failure is logged and leaves `reason` empty, unlike a missing bone.
    if (frames > ms3d_max_motion_frames) {
        log_message("motion %s has too many frames (%lld)", motion.name().c_str(), static_cast<long long>(frames));
        return -1;
    }

    const s64 first = motion.frame_start();
    keys.bones.reserve(motion.bone_motions().size());
    for (const auto& bone_motion : motion.bone_motions()) {
        msBone* bone = msModel_GetBoneAt(model, msModel_FindBoneByName(model, bone_motion->name().c_str()));
        if (bone == nullptr) {
            reason = msModel_GetBoneCount(model) == 0
                         ? "there is no skeleton to put the motion on: import a model with bones first (--into DOC)"
                         : "the model has no bone named " + bone_motion->name();
            // Drops the bones already sampled, so that a failure hands out no partial motion.
            keys = {};
            return -1;
        }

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

        ms3d_bone_keys bone_keys{bone, {}, {}};
        // Host keys are numbered from 1 whatever the start frame, while the time keeps the
        // motion's own count: with a start of 10 at 30 fps, key 1 is sampled at 0.333 s.
        int k = 1;
        for (s64 f = first; f < first + frames; ++f, ++k) {
            const f32 t = f32(f) / motion.fps();
            const f64 px = bone_motion->envelope(0).evaluate(t);
            const f64 py = bone_motion->envelope(1).evaluate(t);
            const f64 pz = bone_motion->envelope(2).evaluate(t);
            // Envelopes 0 to 2 hold the position, 3 to 5 heading, pitch and bank.
            const f64 h = bone_motion->envelope(3).evaluate(t);
            const f64 p = bone_motion->envelope(4).evaluate(t);
            const f64 b = bone_motion->envelope(5).evaluate(t);

            xr_matrixd frame;
            // Bank and z change sign together on the way into the host's space; changing one alone
            // would break the pose.
            frame.set_heading_pitch_bank(h, p, -b);
            frame._41 = px;
            frame._42 = py;
            frame._43 = -pz;
            xr_matrixd pose;
            // Takes the rest pose out, leaving only the difference: a frame equal to the rest pose
            // gives the identity, hence zero rotation and position.
            pose.multiply(frame, rest_inverse);

            f64 rx, ry, rz;
            pose.get_euler_xyz(rx, ry, rz);
            // Rotations and positions are thinned separately, so the two lists may differ in
            // length and frames.
            append_key(bone_keys.rotations, k, rx, ry, rz);
            append_key(bone_keys.positions, k, pose._41, pose._42, pose._43);
        }
        keys.bones.push_back(std::move(bone_keys));
    }
    keys.frames = frames;
    return 0;
}

void ms3d_add_motion_keys(msModel* model, const ms3d_motion_keys& keys)
{
    // The host counts frames in an int: a difference beyond its range is clamped, so that an
    // empty range stays non-positive.
    msModel_SetTotalFrames(model, int(std::clamp<s64>(keys.frames, INT_MIN, INT_MAX)));
    msModel_SetFrame(model, 0);
    // Adds to whatever keys the bones already have; nothing is cleared here.
    for (const ms3d_bone_keys& bone : keys.bones) {
        for (const ms3d_motion_key& key : bone.positions)
            msBone_AddPositionKey(bone.bone, f32(key.frame), key.value);
        for (const ms3d_motion_key& key : bone.rotations)
            msBone_AddRotationKey(bone.bone, f32(key.frame), key.value);
    }
}

}  // namespace brakka
