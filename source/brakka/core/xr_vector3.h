// Three floats, stored in files as consecutive little-endian floats (x, y, z).
#pragma once

#include "xr_types.h"

namespace brakka {

template <typename T>
struct _vector3 {
    T x, y, z;

    _vector3& set(T vx, T vy, T vz) { x = vx; y = vy; z = vz; return *this; }
    bool operator==(const _vector3&) const = default;
};

using xr_vector3 = _vector3<f32>;
using xr_vector3d = _vector3<f64>;

}  // namespace brakka
