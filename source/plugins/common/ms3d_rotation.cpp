/*
 * Converts bone rest poses between engine and host by passing each rotation through a
 * double-precision matrix, so the two angle conventions meet only there, while positions just flip
 * z.
 */
#include "ms3d_rotation.h"

#include "xr_matrix.h"

namespace brakka {

xr_vector3 host_rotation_from_engine(const xr_vector3& bind_rotate)
{
    xr_matrixd m;
    // Heading comes first, so y precedes x: (0.1, 0.2, 0.3) is passed as h 0.2, p 0.1, b -0.3.
    m.set_heading_pitch_bank(f64(bind_rotate.y), f64(bind_rotate.x), -f64(bind_rotate.z));
    f64 x, y, z;
    m.get_euler_xyz(x, y, z);
    return {f32(x), f32(y), f32(z)};
}

xr_vector3 engine_rotation_from_host(const xr_vector3& host_rotation)
{
    xr_matrixd m;
    m.set_euler_xyz(f64(host_rotation.x), f64(host_rotation.y), f64(host_rotation.z));
    f64 h, p, b;
    m.get_heading_pitch_bank(h, p, b);
    // Must mirror the argument order and bank sign used above, or an exported bone would not
    // re-import with its pose.
    return {f32(p), f32(h), f32(-b)};
}

bone_pose host_pose_from_engine(const xr_vector3& bind_rotate, const xr_vector3& bind_offset)
{
    return {host_rotation_from_engine(bind_rotate), mirror_z(bind_offset)};
}

bone_pose engine_pose_from_host(const xr_vector3& host_rotation, const xr_vector3& host_position)
{
    // The z flip undoes itself, so both directions share it: (1, 2, 3) gives (1, 2, -3) and back.
    return {engine_rotation_from_host(host_rotation), mirror_z(host_position)};
}

}  // namespace brakka
