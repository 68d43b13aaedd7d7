// Quaternion x, y, z, w (w is the scalar part), in this order in files.
#pragma once

#include <cmath>

#include "xr_types.h"

namespace brakka {

template <typename T> struct _matrix;

template <typename T> struct _quaternion {
    T x, y, z, w;

    _quaternion& set(T vx, T vy, T vz, T vw)
    {
        x = vx;
        y = vy;
        z = vz;
        w = vw;
        return *this;
    }
    bool operator==(const _quaternion&) const = default;

    // Four-component dot product.
    T dot(const _quaternion& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }

    // The rotation of the upper 3x3 block of m (defined in xr_matrix.h). Checks that the square
    // root it divides by exceeds 1e-6, which holds for every rotation matrix.
    _quaternion& from_matrix(const _matrix<T>& m);

    // Spherical interpolation from q0 (t = 0) to q1 (t = 1). No shortest-arc flip: stored keys
    // are interpolated the way they were written.
    _quaternion& slerp(const _quaternion& q0, const _quaternion& q1, T t);
};

template <typename T> _quaternion<T>& _quaternion<T>::slerp(const _quaternion& q0, const _quaternion& q1, T t)
{
    const _quaternion a = q0;
    const _quaternion b = q1;
    // Equal unit quaternions can give a dot product a rounding step above 1, and acos of that
    // is NaN; clamping keeps such a pair at the first end.
    T d = a.dot(b);
    if (d > T(1))
        d = T(1);
    else if (d < T(-1))
        d = T(-1);
    T theta = std::acos(d);
    if (std::abs(theta) < T(1e-6)) {
        *this = a;
        return *this;
    }
    T s = std::sin(theta);
    T s0 = std::sin((T(1) - t) * theta);
    T s1 = std::sin(t * theta);
    x = a.x * s0 / s + b.x * s1 / s;
    y = a.y * s0 / s + b.y * s1 / s;
    z = a.z * s0 / s + b.z * s1 / s;
    w = a.w * s0 / s + b.w * s1 / s;
    return *this;
}

using xr_quaternion = _quaternion<f32>;
using xr_quaterniond = _quaternion<f64>;

}  // namespace brakka
