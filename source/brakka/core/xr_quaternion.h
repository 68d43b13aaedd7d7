// Quaternion x, y, z, w (w is the scalar part), in this order in files.
#pragma once

#include "xr_types.h"

namespace brakka {

template <typename T>
struct _quaternion {
    T x, y, z, w;

    _quaternion& set(T vx, T vy, T vz, T vw) { x = vx; y = vy; z = vz; w = vw; return *this; }
    bool operator==(const _quaternion&) const = default;
};

using xr_quaternion = _quaternion<f32>;
using xr_quaterniond = _quaternion<f64>;

}  // namespace brakka
