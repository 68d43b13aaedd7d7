// 4x4 row-major matrix for row vectors: rows 1 to 3 are the images of the axes, row 4 the
// translation; points transform as p * M.
#pragma once

#include "xr_quaternion.h"
#include "xr_types.h"
#include "xr_vector3.h"

namespace brakka {

template <typename T>
struct _matrix {
    T _11, _12, _13, _14;
    T _21, _22, _23, _24;
    T _31, _32, _33, _34;
    T _41, _42, _43, _44;
};

using xr_matrix = _matrix<f32>;
using xr_matrixd = _matrix<f64>;

}  // namespace brakka
