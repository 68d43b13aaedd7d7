// The bone rule between the engine and the host: how a bone's rest pose reads on each side.
//
// The engine keeps a bone's bind rotation as three angles (x pitch, y heading, z bank) in the
// heading-pitch-bank convention, and its bind offset in the engine's handedness. The host keeps
// Euler XYZ angles and a position in its own handedness, mirrored in z. Both directions are
// computed in double precision and rounded to single precision once, at the end:
//
//   engine -> host  rotation = get_euler_xyz(set_heading_pitch_bank(h = r.y, p = r.x, b = -r.z))
//                   position = (o.x, o.y, -o.z)
//   host -> engine  (h, p, b) = get_heading_pitch_bank(set_euler_xyz(host angles))
//                   rotation = (p, h, -b)
//                   offset   = (x, y, -z)
//
// The two are inverse to each other for pitch within +-90 degrees (up to rounding). A
// single-axis engine rotation (a, 0, 0) becomes the host rotation (-a, 0, 0), (0, a, 0)
// becomes (0, -a, 0) and (0, 0, a) stays (0, 0, a).
#pragma once

#include "xr_vector3.h"

namespace brakka {

// Host bone angles from an engine bind rotation.
xr_vector3 host_rotation_from_engine(const xr_vector3& bind_rotate);
// Engine bind rotation from host bone angles.
xr_vector3 engine_rotation_from_host(const xr_vector3& host_rotation);

// The point rule, the same both ways: (x, y, z) <-> (x, y, -z). Bone positions and vertices.
inline xr_vector3 mirror_z(const xr_vector3& p)
{
    return {p.x, p.y, -p.z};
}

struct bone_pose {
    xr_vector3 rotation;
    xr_vector3 position;
};

// A whole rest pose: engine bind rotation and offset to host rotation and position.
bone_pose host_pose_from_engine(const xr_vector3& bind_rotate, const xr_vector3& bind_offset);
// A whole rest pose: host rotation and position to engine bind rotation and offset.
bone_pose engine_pose_from_host(const xr_vector3& host_rotation, const xr_vector3& host_position);

}  // namespace brakka
