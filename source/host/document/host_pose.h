// Host bone poses for documents: the host's rotation angles, its keys relative to the rest
// pose, and their glTF form.
//
// The host's bone angles follow one convention that every tool on the host side shares, so
// documents compute it exactly as the plug-ins do, in double precision: matrices act on row
// vectors (p' = p * M), the translation is the fourth row, and the rotation of angles
// (x, y, z) is Rx(x) * Ry(y) * Rz(z). glTF acts on column vectors, so a glTF rotation is the
// transpose of the host's matrix, and its quaternion is the conjugate of the quaternion the
// plug-ins take from that matrix.
//
// A host key is relative to its bone's rest pose: the bone's pose relative to its parent is
// (key, with its position as translation) * rest. Between keys, rotations are slerped and
// positions follow a cubic Hermite curve, as the motion export samples them.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "ms_model.h"

namespace brakka::host {

// Row-vector 4x4 matrix in double precision, m[row][column]; the fourth column is (0, 0, 0, 1).
struct pose_matrix {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// x, y, z, w (w the scalar part).
struct pose_quaternion {
    double x = 0, y = 0, z = 0, w = 1;
};

// The rotation of host angles (radians), translation zero.
pose_matrix euler_xyz_matrix(double x, double y, double z);
// The host angles of a rotation; the exact inverse of euler_xyz_matrix for |y| below 90 degrees.
std::array<double, 3> euler_xyz_angles(const pose_matrix& r);

// a * b: with row vectors, a applies first.
pose_matrix multiply(const pose_matrix& a, const pose_matrix& b);
// Inverse of a rotation plus translation; a singular 3x3 block gives non-finite values.
pose_matrix invert_affine(const pose_matrix& r);

// The plug-ins' quaternion of a row-vector rotation, and back (any non-zero length).
pose_quaternion quaternion_from_matrix(const pose_matrix& r);
pose_matrix matrix_from_quaternion(const pose_quaternion& q);
// Spherical interpolation without shortest-arc flip, as the motion export interpolates keys
// (the dot product clamped to [-1, 1], so that equal keys never give NaN).
pose_quaternion slerp(const pose_quaternion& q0, const pose_quaternion& q1, double t);

// The rest pose of a host bone relative to its parent.
pose_matrix rest_matrix(const bone& b);

// glTF's node rotation (x, y, z, w, unit length) of a row-vector matrix's rotation, and the
// row-vector rotation of a glTF quaternion (normalised first).
pose_quaternion gltf_rotation(const pose_matrix& r);
pose_matrix matrix_from_gltf_rotation(const pose_quaternion& q);

// The motion export's sampler of one bone: its pose relative to its parent at a host frame.
class bone_key_sampler {
public:
    explicit bone_key_sampler(const bone& b);

    // The pose at a frame: (key with translation) * rest.
    pose_matrix sample(float frame) const;

private:
    struct position_key {
        float frame;
        std::array<double, 3> value, in, out;
    };
    struct rotation_key {
        float frame;
        pose_quaternion value;
    };
    pose_matrix m_rest;
    std::vector<position_key> m_positions;
    std::vector<rotation_key> m_rotations;
    // Keys in frame order are found by halving, which gives the pair a walk from the first key
    // would find; others (the host keeps keys as given) by that walk.
    bool m_positions_in_order = true, m_rotations_in_order = true;
};

}  // namespace brakka::host
