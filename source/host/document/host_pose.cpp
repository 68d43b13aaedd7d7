/*
 * Turns bone angles and keys into poses, and rotation matrices into quaternions and back. A
 * sampler is prepared once: its constructor converts each rotation key from angles to matrix to
 * quaternion, works out the tangents of the position curve and notes whether the keys are in frame
 * order. Sampling then changes nothing; it finds the two keys around a frame, blends them into one
 * matrix and multiplies that onto the stored rest pose.
 */
#include "host_pose.h"

#include <algorithm>
#include <cmath>

namespace brakka::host {

pose_matrix euler_xyz_matrix(double x, double y, double z)
{
    double sx = std::sin(x), cx = std::cos(x);
    double sy = std::sin(y), cy = std::cos(y);
    double sz = std::sin(z), cz = std::cos(z);
    pose_matrix r;
    r.m[0][0] = cy * cz;
    r.m[0][1] = cy * sz;
    r.m[0][2] = -sy;
    r.m[1][0] = sx * sy * cz - cx * sz;
    r.m[1][1] = sx * sy * sz + cx * cz;
    r.m[1][2] = sx * cy;
    r.m[2][0] = cx * sy * cz + sx * sz;
    r.m[2][1] = cx * sy * sz - sx * cz;
    r.m[2][2] = cx * cy;
    return r;
}

std::array<double, 3> euler_xyz_angles(const pose_matrix& r)
{
    const auto& m = r.m;
    // The two entries are sin x * cos y and cos x * cos y, so c is |cos y| and the y found below
    // lies between -90 and 90 degrees.
    double c = std::sqrt(m[1][2] * m[1][2] + m[2][2] * m[2][2]);
    // Below this the pitch is at 90 degrees and x and z turn about the same axis.
    constexpr double epsilon = 0x1p-48;
    if (c > epsilon)
        return {std::atan2(m[1][2], m[2][2]), std::atan2(-m[0][2], c), std::atan2(m[0][1], m[0][0])};
    // Only the difference or sum of x and z is left in the matrix here, so x is set to 0 and z
    // takes it all: angles of 30, 90 and 50 degrees come back as 0, 90 and 20, the same rotation.
    return {0.0, std::atan2(-m[0][2], c), std::atan2(-m[1][0], m[1][1])};
}

pose_matrix multiply(const pose_matrix& a, const pose_matrix& b)
{
    pose_matrix r;
    for (int i = 0; i != 4; ++i) {
        for (int j = 0; j != 4; ++j) {
            double sum = 0;
            for (int k = 0; k != 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    }
    return r;
}

pose_matrix invert_affine(const pose_matrix& s)
{
    const auto& m = s.m;
    double d = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    pose_matrix r;
    auto& o = r.m;
    o[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
    o[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
    o[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
    o[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
    o[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
    o[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
    o[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
    o[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
    o[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
    // Needs the finished 3x3 block of o: the old translation is carried through the inverse
    // rotation and negated, so that p * s * r gives p again.
    for (int j = 0; j != 3; ++j)
        o[3][j] = -(m[3][0] * o[0][j] + m[3][1] * o[1][j] + m[3][2] * o[2][j]);
    return r;
}

pose_quaternion quaternion_from_matrix(const pose_matrix& r)
{
    const auto& m = r.m;
    pose_quaternion q;
    double t = m[0][0] + m[1][1] + m[2][2];
    // For a unit quaternion the trace is 4 * w * w - 1, so in this branch |w| is above 1/2 and s,
    // which is 2 * w, is above 1: nothing is divided by a value near 0.
    if (t > 0) {
        double s = std::sqrt(t + 1);
        q.w = s / 2;
        double f = 0.5 / s;
        q.x = (m[2][1] - m[1][2]) * f;
        q.y = (m[0][2] - m[2][0]) * f;
        q.z = (m[1][0] - m[0][1]) * f;
        return q;
    }
    // Otherwise the largest diagonal entry picks the largest of x, y and z to divide by, which
    // keeps s away from 0. A half turn about x has the diagonal (1, -1, -1): i is 0, s is 2, and
    // the result is x = 1, w = 0.
    int i = m[0][0] < m[1][1] ? 1 : 0;
    if (m[2][2] > m[i][i])
        i = 2;
    int j = (i + 1) % 3;
    int k = (j + 1) % 3;
    double s = std::sqrt(m[i][i] - m[j][j] - m[k][k] + 1);
    double f = 0.5 / s;
    double c[3];
    c[i] = s / 2;
    c[j] = (m[i][j] + m[j][i]) * f;
    c[k] = (m[i][k] + m[k][i]) * f;
    q.x = c[0];
    q.y = c[1];
    q.z = c[2];
    q.w = (m[k][j] - m[j][k]) * f;
    return q;
}

pose_matrix matrix_from_quaternion(const pose_quaternion& q)
{
    double s = 2 / (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    pose_matrix r;
    auto& m = r.m;
    m[0][0] = 1 - (q.y * q.y + q.z * q.z) * s;
    m[0][1] = (q.x * q.y - q.z * q.w) * s;
    m[0][2] = (q.x * q.z + q.y * q.w) * s;
    m[1][0] = (q.x * q.y + q.z * q.w) * s;
    m[1][1] = 1 - (q.x * q.x + q.z * q.z) * s;
    m[1][2] = (q.y * q.z - q.x * q.w) * s;
    m[2][0] = (q.x * q.z - q.y * q.w) * s;
    m[2][1] = (q.y * q.z + q.x * q.w) * s;
    m[2][2] = 1 - (q.x * q.x + q.y * q.y) * s;
    return r;
}

pose_quaternion slerp(const pose_quaternion& q0, const pose_quaternion& q1, double t)
{
    // Equal unit quaternions can have a dot product a rounding step above 1.
    double dot = std::clamp(q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w, -1.0, 1.0);
    double theta = std::acos(dot);
    // sin(theta) goes to 0 with theta, so for equal keys the weights below would be 0 / 0.
    if (std::abs(theta) < 1e-6)
        return q0;
    double s = std::sin(theta);
    double a = std::sin((1 - t) * theta) / s;
    double b = std::sin(t * theta) / s;
    return {q0.x * a + q1.x * b, q0.y * a + q1.y * b, q0.z * a + q1.z * b, q0.w * a + q1.w * b};
}

pose_matrix rest_matrix(const bone& b)
{
    pose_matrix r = euler_xyz_matrix(b.rotation[0], b.rotation[1], b.rotation[2]);
    for (int j = 0; j != 3; ++j)
        r.m[3][j] = b.position[size_t(j)];
    return r;
}

pose_quaternion gltf_rotation(const pose_matrix& r)
{
    pose_quaternion q = quaternion_from_matrix(r);
    double length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {-q.x / length, -q.y / length, -q.z / length, q.w / length};
}

pose_matrix matrix_from_gltf_rotation(const pose_quaternion& q)
{
    return matrix_from_quaternion({-q.x, -q.y, -q.z, q.w});
}

bone_key_sampler::bone_key_sampler(const bone& b) : m_rest(rest_matrix(b))
{
    for (const msPositionKey& k : b.position_keys)
        m_positions.push_back({k.fTime, {k.Position[0], k.Position[1], k.Position[2]}, {}, {}});
    size_t n = m_positions.size();
    // With fewer than three keys the tangents stay zero, so movement between two keys eases in and
    // out: a quarter of the way in time is 0.15625 of the way in space.
    if (n >= 3) {
        for (size_t i = 0; i != n; ++i) {
            // Neighbours wrap round the ends of the list. The two tangents that come only from the
            // wrap, in of the first key and out of the last, are never used by sample.
            const position_key& prev = m_positions[i == 0 ? n - 1 : i - 1];
            const position_key& next = m_positions[i + 1 == n ? 0 : i + 1];
            position_key& key = m_positions[i];
            // Single-precision frame differences: negative across the wrap, as the export has them.
            float a = key.frame - prev.frame;
            float c = next.frame - key.frame;
            for (size_t j = 0; j != 3; ++j) {
                double d = next.value[j] - prev.value[j];
                // The step from the previous key to the next is shared out by frame distance: a
                // key at frame 10 between keys at 0 and 30 gets a third of it as in and two thirds
                // as out.
                key.in[j] = d * a / (a + c);
                key.out[j] = d * c / (a + c);
            }
        }
    }
    for (const msRotationKey& k : b.rotation_keys) {
        pose_matrix r = euler_xyz_matrix(k.Rotation[0], k.Rotation[1], k.Rotation[2]);
        m_rotations.push_back({k.fTime, quaternion_from_matrix(r)});
    }
    // A NaN frame compares false both ways, so it puts keys out of order too.
    for (size_t i = 1; i < m_positions.size(); ++i)
        m_positions_in_order = m_positions_in_order && m_positions[i - 1].frame <= m_positions[i].frame;
    for (size_t i = 1; i < m_rotations.size(); ++i)
        m_rotations_in_order = m_rotations_in_order && m_rotations[i - 1].frame <= m_rotations[i].frame;
}

namespace {

// The first k with keys[k].frame <= frame < keys[k + 1].frame, or keys.size() when none is.
template <typename key> size_t key_pair(const std::vector<key>& keys, float frame, bool in_order)
{
    if (in_order) {
        auto after =
            std::upper_bound(keys.begin(), keys.end(), frame, [](float f, const key& k) { return f < k.frame; });
        if (after == keys.begin() || after == keys.end())
            return keys.size();
        // Of keys that share a frame this is the last: for frames 0, 10, 10, 20 and frame 10 it
        // gives index 2, as the walk below does.
        return size_t(after - keys.begin()) - 1;
    }
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        if (keys[k].frame <= frame && frame < keys[k + 1].frame)
            return k;
    }
    return keys.size();
}

}  // namespace

pose_matrix bone_key_sampler::sample(float frame) const
{
    pose_matrix key;
    if (!m_rotations.empty()) {
        pose_quaternion q;
        if (frame < m_rotations.front().frame) {
            q = m_rotations.front().value;
        } else if (frame >= m_rotations.back().frame) {
            q = m_rotations.back().value;
        } else {
            // Stays the answer when no pair of keys encloses the frame, as with a NaN frame or
            // with some keys out of order.
            q = m_rotations.back().value;
            size_t k = key_pair(m_rotations, frame, m_rotations_in_order);
            if (k < m_rotations.size()) {
                const rotation_key& a = m_rotations[k];
                const rotation_key& b = m_rotations[k + 1];
                q = slerp(a.value, b.value, double(frame - a.frame) / double(b.frame - a.frame));
            }
        }
        key = matrix_from_quaternion(q);
    }
    std::array<double, 3> p{};
    if (!m_positions.empty()) {
        if (frame < m_positions.front().frame) {
            p = m_positions.front().value;
        } else if (frame >= m_positions.back().frame) {
            p = m_positions.back().value;
        } else {
            p = m_positions.back().value;
            size_t k = key_pair(m_positions, frame, m_positions_in_order);
            if (k < m_positions.size()) {
                const position_key& a = m_positions[k];
                const position_key& b = m_positions[k + 1];
                double s = double(frame - a.frame) / double(b.frame - a.frame);
                double s2 = s * s, s3 = s2 * s;
                for (size_t j = 0; j != 3; ++j)
                    p[j] = a.value[j] * (2 * s3 - 3 * s2 + 1) + b.value[j] * (3 * s2 - 2 * s3) +
                           a.out[j] * (s3 - 2 * s2 + s) + b.in[j] * (s3 - s2);
            }
        }
    }
    for (int j = 0; j != 3; ++j)
        key.m[3][j] = p[size_t(j)];
    // The key is on the left, so it applies first; its translation is turned by the rest rotation
    // and added to the rest position. A bone without keys has the identity here and gets m_rest.
    return multiply(key, m_rest);
}

}  // namespace brakka::host
