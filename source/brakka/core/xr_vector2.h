// Two floats, stored in files as consecutive little-endian floats.
#pragma once

#include <cmath>

#include "xr_types.h"

namespace brakka {

// Keeps two components and gives them value arithmetic. The binary operators build a new vector,
// while the compound ones, set and normalize change this one and return it, so calls can be
// chained. length rests on dot, and normalize on length. The free functions forward to the
// members; the free normalize works on its own copy.
template <typename T> struct _vector2 {
    T x, y;

    _vector2& set(T vx, T vy)
    {
        x = vx;
        y = vy;
        return *this;
    }
    bool operator==(const _vector2&) const = default;

    _vector2 operator+(const _vector2& b) const { return {x + b.x, y + b.y}; }
    _vector2 operator-(const _vector2& b) const { return {x - b.x, y - b.y}; }
    _vector2 operator-() const { return {-x, -y}; }
    _vector2 operator*(T s) const { return {x * s, y * s}; }
    _vector2& operator+=(const _vector2& b)
    {
        x += b.x;
        y += b.y;
        return *this;
    }
    _vector2& operator-=(const _vector2& b)
    {
        x -= b.x;
        y -= b.y;
        return *this;
    }
    _vector2& operator*=(T s)
    {
        x *= s;
        y *= s;
        return *this;
    }

    T dot(const _vector2& b) const { return x * b.x + y * b.y; }
    // (3, 4) gives 9 + 16 = 25 and so 5; normalize then leaves (0.6, 0.8).
    T length() const { return std::sqrt(dot(*this)); }
    // A zero vector stays zero instead of turning into NaNs.
    _vector2& normalize()
    {
        T len = length();
        // A NaN length fails this test too, leaving x and y as they were.
        if (len > T(0)) {
            x /= len;
            y /= len;
        }
        return *this;
    }
};

template <typename T> _vector2<T> operator*(T s, const _vector2<T>& v)
{
    return v * s;
}
template <typename T> T dot(const _vector2<T>& a, const _vector2<T>& b)
{
    return a.dot(b);
}
template <typename T> T length(const _vector2<T>& v)
{
    return v.length();
}
template <typename T> _vector2<T> normalize(_vector2<T> v)
{
    return v.normalize();
}

using xr_vector2 = _vector2<f32>;
using xr_vector2d = _vector2<f64>;

}  // namespace brakka
