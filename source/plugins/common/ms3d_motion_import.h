// The importer's animation rule: an engine motion (six envelopes per bone, the pose relative to
// the parent) sampled at every frame into host keys (the pose relative to the host bone's rest
// pose), in one place for the importer plug-in and for the brakka program, which shows every
// motion of a model as an animation of its own.
//
// Per bone motion, the host bone of the same name (msModel_FindBoneByName) gives its rest pose
// R (Euler XYZ rest rotation, rest position as translation). For each frame f sampled, key
// number k counting from 1, with t = f / fps in single precision:
//   F = set_heading_pitch_bank(h, p, -b) with translation (px, py, -pz), the six envelopes at t
//   K = F * inverse(R); rotation key (k, get_euler_xyz(K)), position key (k, translation of K)
// in double precision, stored as f32. A key equal in all three values to the last key of its
// list is dropped, so that a run of unchanged poses keeps only its first key.
//
// Frames sampled: first <= f < end, so end - first frames, as the exporter writes motions (its
// last key one frame before the end). Other tools end the range at the frame of the last key;
// so that such a file's last pose is not dropped, a motion with any envelope key at or past
// the end frame (its time x fps rounded to the nearest frame) is sampled first <= f <= end,
// end - first + 1 frames.
#pragma once

#include <string>
#include <vector>

#include "ms_model_lib.h"
#include "xr_types.h"

namespace brakka {

class xr_skl_motion;

struct ms3d_motion_key {
    int frame;  // 1 for the first frame sampled
    f32 value[3];
};

struct ms3d_bone_keys {
    msBone* bone;  // the host bone of the bone motion's name
    std::vector<ms3d_motion_key> positions;
    std::vector<ms3d_motion_key> rotations;
};

struct ms3d_motion_keys {
    s64 frames = 0;                     // the frame count the host takes (not positive for an empty range)
    std::vector<ms3d_bone_keys> bones;  // one per bone motion, in the motion's order
};

// Motions longer than this are refused: a broken frame range must not run for hours.
constexpr s64 ms3d_max_motion_frames = 1000000;

// How many frames the motion is sampled at (see above); not positive for an empty range.
s64 ms3d_motion_frames(const xr_skl_motion& motion);

// Samples every bone motion onto the host bones of the model. -1 when a bone motion names a
// bone the model lacks (reason says so) or the motion is longer than the limit (its log line
// says so, reason stays empty); the model is never changed.
int ms3d_sample_motion(msModel* model, const xr_skl_motion& motion, ms3d_motion_keys& keys, std::string& reason);

// Puts sampled keys on the host bones: the total frame count (clamped to an int) and the current
// frame 0, then each bone's position keys and rotation keys, added to the keys it has.
void ms3d_add_motion_keys(msModel* model, const ms3d_motion_keys& keys);

}  // namespace brakka
