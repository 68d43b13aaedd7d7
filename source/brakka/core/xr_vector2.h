// Two floats, stored in files as consecutive little-endian floats.
#pragma once

#include "xr_types.h"

namespace brakka {

template <typename T>
struct _vector2 {
    T x, y;

    _vector2& set(T vx, T vy) { x = vx; y = vy; return *this; }
    bool operator==(const _vector2&) const = default;
};

using xr_vector2 = _vector2<f32>;
using xr_vector2d = _vector2<f64>;

}  // namespace brakka
