// Three floats, stored in files as consecutive little-endian floats (x, y, z).
#pragma once

#include <cmath>

#include "xr_types.h"

namespace brakka {

// Adds, scales and measures three-component values. length is the root of a vector's dot with
// itself, and normalize divides by it in place. Compound operators return this vector for
// chaining, the plain ones a new value. The free functions forward to the members, and the free
// normalize leaves the caller's vector alone because it takes a copy.
template <typename T> struct _vector3 {
    T x, y, z;

    _vector3& set(T vx, T vy, T vz)
    {
        x = vx;
        y = vy;
        z = vz;
        return *this;
    }
    // Exact comparison with no tolerance: 0 equals -0, and a vector holding a NaN is unequal to
    // itself.
    bool operator==(const _vector3&) const = default;

    _vector3 operator+(const _vector3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    _vector3 operator-(const _vector3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    _vector3 operator-() const { return {-x, -y, -z}; }
    _vector3 operator*(T s) const { return {x * s, y * s, z * s}; }
    _vector3& operator+=(const _vector3& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    _vector3& operator-=(const _vector3& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    _vector3& operator*=(T s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }

    T dot(const _vector3& b) const { return x * b.x + y * b.y + z * b.z; }
    // this x b
    _vector3 cross(const _vector3& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
    T length() const { return std::sqrt(dot(*this)); }
    // A degenerate face gives a zero normal; it stays zero instead of turning into NaNs.
    _vector3& normalize()
    {
        // Taken once, before the divisions: the first of them changes x, so a length worked out
        // later would differ.
        T len = length();
        if (len > T(0)) {
            x /= len;
            y /= len;
            z /= len;
        }
        return *this;
    }
};

template <typename T> _vector3<T> operator*(T s, const _vector3<T>& v)
{
    return v * s;
}
template <typename T> T dot(const _vector3<T>& a, const _vector3<T>& b)
{
    return a.dot(b);
}
// Order matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping the two gives (0, 0, -1).
template <typename T> _vector3<T> cross(const _vector3<T>& a, const _vector3<T>& b)
{
    return a.cross(b);
}
template <typename T> T length(const _vector3<T>& v)
{
    return v.length();
}
template <typename T> _vector3<T> normalize(_vector3<T> v)
{
    return v.normalize();
}

using xr_vector3 = _vector3<f32>;
using xr_vector3d = _vector3<f64>;

}  // namespace brakka
