// 4x4 row-major matrix for row vectors: rows 1 to 3 are the images of the axes, row 4 the
// translation; points transform as p * M.
//
// Two angle conventions live here, and they turn the same angle opposite ways:
// heading-pitch-bank for the game's bones and motion keys, Euler XYZ for the host's bone angles.
// The formulas are written out term by term so that results stay bit-identical across builds.
#pragma once

#include <cmath>
#include <cstring>

#include "xr_log.h"
#include "xr_quaternion.h"
#include "xr_types.h"
#include "xr_vector3.h"

namespace brakka {

// Below this length the pitch is taken as +-90 degrees by get_heading_pitch_bank.
template <typename T> struct hpb_epsilon;
template <> struct hpb_epsilon<f64> {
    static constexpr f64 value = 3.552713678800501e-15;  // 2^-48
};
template <> struct hpb_epsilon<f32> {
    static constexpr f32 value = 1.9073486328125e-06f;  // 2^-19
};

template <typename T> struct _matrix {
    T _11, _12, _13, _14;
    T _21, _22, _23, _24;
    T _31, _32, _33, _34;
    T _41, _42, _43, _44;

    bool operator==(const _matrix&) const = default;

    _matrix& identity()
    {
        _11 = T(1);
        _12 = T(0);
        _13 = T(0);
        _14 = T(0);
        _21 = T(0);
        _22 = T(1);
        _23 = T(0);
        _24 = T(0);
        _31 = T(0);
        _32 = T(0);
        _33 = T(1);
        _34 = T(0);
        _41 = T(0);
        _42 = T(0);
        _43 = T(0);
        _44 = T(1);
        return *this;
    }

    // Rotation only: heading about Y, pitch about X, bank about Z (radians). The sines and
    // cosines are taken in double precision even for the single-precision matrix.
    _matrix& set_heading_pitch_bank(T h, T p, T b)
    {
        const f64 sh = std::sin(f64(h)), ch = std::cos(f64(h));
        const f64 sp = std::sin(f64(p)), cp = std::cos(f64(p));
        const f64 sb = std::sin(f64(b)), cb = std::cos(f64(b));
        _11 = T(cb * ch - sp * sh * sb);
        _12 = T(-sb * cp);
        _13 = T(sb * ch * sp + cb * sh);
        _14 = T(0);
        _21 = T(sp * sh * cb + sb * ch);
        _22 = T(cb * cp);
        _23 = T(sb * sh - sp * ch * cb);
        _24 = T(0);
        _31 = T(-cp * sh);
        _32 = T(sp);
        _33 = T(cp * ch);
        _34 = T(0);
        _41 = T(0);
        _42 = T(0);
        _43 = T(0);
        _44 = T(1);
        return *this;
    }

    // Inverse of set_heading_pitch_bank for |pitch| < 90 degrees; at +-90 degrees the bank is
    // 0 and folded into the heading. The arc tangents are taken in double precision.
    void get_heading_pitch_bank(T& h, T& p, T& b) const
    {
        const T c = std::sqrt(_12 * _12 + _22 * _22);
        if (c > hpb_epsilon<T>::value) {
            h = T(-std::atan2(f64(_31), f64(_33)));
            p = T(-std::atan2(f64(-_32), f64(c)));
            b = T(-std::atan2(f64(_12), f64(_22)));
        } else {
            h = T(-std::atan2(f64(-_13), f64(_11)));
            p = T(-std::atan2(f64(-_32), f64(c)));
            b = T(0);
        }
    }

    // Rotation only: Rx(x) * Ry(y) * Rz(z) of the row-vector rotations (radians).
    _matrix& set_euler_xyz(T x, T y, T z)
    {
        const T sx = std::sin(x), cx = std::cos(x);
        const T sy = std::sin(y), cy = std::cos(y);
        const T sz = std::sin(z), cz = std::cos(z);
        _11 = cy * cz;
        _12 = cy * sz;
        _13 = -sy;
        _14 = T(0);
        _21 = sx * sy * cz - cx * sz;
        _22 = sx * sy * sz + cx * cz;
        _23 = sx * cy;
        _24 = T(0);
        _31 = cx * sy * cz + sx * sz;
        _32 = cx * sy * sz - sx * cz;
        _33 = cx * cy;
        _34 = T(0);
        _41 = T(0);
        _42 = T(0);
        _43 = T(0);
        _44 = T(1);
        return *this;
    }

    // Inverse of set_euler_xyz for |y| < 90 degrees.
    void get_euler_xyz(T& x, T& y, T& z) const
    {
        const T c = std::sqrt(_23 * _23 + _33 * _33);
        if (c > T(3.552713678800501e-15)) {
            x = std::atan2(_23, _33);
            y = std::atan2(-_13, c);
            z = std::atan2(_12, _11);
        } else {
            x = T(0);
            y = std::atan2(-_13, c);
            z = std::atan2(-_21, _22);
        }
    }

    // this = a * b; with row vectors, p * (a * b) applies a first. a or b may be this.
    _matrix& multiply(const _matrix& a, const _matrix& b)
    {
        T pa[16], pb[16], r[16];
        std::memcpy(pa, &a, sizeof pa);
        std::memcpy(pb, &b, sizeof pb);
        for (int i = 0; i != 4; ++i) {
            for (int j = 0; j != 4; ++j) {
                r[i * 4 + j] = pa[i * 4 + 0] * pb[0 * 4 + j] + pa[i * 4 + 1] * pb[1 * 4 + j] +
                               pa[i * 4 + 2] * pb[2 * 4 + j] + pa[i * 4 + 3] * pb[3 * 4 + j];
            }
        }
        set_elements(r);
        return *this;
    }

    // this = inverse of the rotation-plus-translation matrix m (m may be this). A 3x3 block
    // whose |determinant| is below 1e-7 fails the check.
    _matrix& invert_affine(const _matrix& m)
    {
        const T d = m._11 * (m._22 * m._33 - m._23 * m._32) - m._12 * (m._21 * m._33 - m._23 * m._31) +
                    m._13 * (m._21 * m._32 - m._22 * m._31);
        // The single-precision constant, in both precisions.
        check(!(std::abs(d) < T(1e-7f)));
        T r[16];
        r[0] = (m._22 * m._33 - m._23 * m._32) / d;
        r[1] = (m._13 * m._32 - m._12 * m._33) / d;
        r[2] = (m._12 * m._23 - m._13 * m._22) / d;
        r[3] = T(0);
        r[4] = (m._23 * m._31 - m._21 * m._33) / d;
        r[5] = (m._11 * m._33 - m._13 * m._31) / d;
        r[6] = (m._13 * m._21 - m._11 * m._23) / d;
        r[7] = T(0);
        r[8] = (m._21 * m._32 - m._22 * m._31) / d;
        r[9] = (m._12 * m._31 - m._11 * m._32) / d;
        r[10] = (m._11 * m._22 - m._12 * m._21) / d;
        r[11] = T(0);
        r[12] = -(m._41 * r[0] + m._42 * r[4] + m._43 * r[8]);
        r[13] = -(m._41 * r[1] + m._42 * r[5] + m._43 * r[9]);
        r[14] = -(m._41 * r[2] + m._42 * r[6] + m._43 * r[10]);
        r[15] = T(1);
        set_elements(r);
        return *this;
    }

    // Rotation of q normalised: quaternions of any non-zero length give the same matrix. The
    // zero quaternion has no rotation; it gives the identity instead of NaNs.
    _matrix& from_quaternion(const _quaternion<T>& q)
    {
        const T n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
        if (!(n > T(0)))
            return identity();
        const T s = T(2) / n;
        _11 = T(1) - (q.y * q.y + q.z * q.z) * s;
        _12 = (q.x * q.y - q.z * q.w) * s;
        _13 = (q.x * q.z + q.y * q.w) * s;
        _14 = T(0);
        _21 = (q.x * q.y + q.z * q.w) * s;
        _22 = T(1) - (q.x * q.x + q.z * q.z) * s;
        _23 = (q.y * q.z - q.x * q.w) * s;
        _24 = T(0);
        _31 = (q.x * q.z - q.y * q.w) * s;
        _32 = (q.y * q.z + q.x * q.w) * s;
        _33 = T(1) - (q.x * q.x + q.y * q.y) * s;
        _34 = T(0);
        _41 = T(0);
        _42 = T(0);
        _43 = T(0);
        _44 = T(1);
        return *this;
    }

    // Element of row r, column c, both from 0.
    T& at(int r, int c) { return this->*element(r, c); }
    const T& at(int r, int c) const { return this->*element(r, c); }

    _vector3<T> translation() const { return {_41, _42, _43}; }
    _matrix& set_translation(const _vector3<T>& t)
    {
        _41 = t.x;
        _42 = t.y;
        _43 = t.z;
        return *this;
    }

    // p * M with the translation.
    _vector3<T> transform_point(const _vector3<T>& p) const
    {
        return {p.x * _11 + p.y * _21 + p.z * _31 + _41, p.x * _12 + p.y * _22 + p.z * _32 + _42,
                p.x * _13 + p.y * _23 + p.z * _33 + _43};
    }
    // p * M without the translation (directions, normals of rotations).
    _vector3<T> transform_direction(const _vector3<T>& p) const
    {
        return {p.x * _11 + p.y * _21 + p.z * _31, p.x * _12 + p.y * _22 + p.z * _32,
                p.x * _13 + p.y * _23 + p.z * _33};
    }

private:
    static T _matrix::*element(int r, int c)
    {
        static constexpr T _matrix::*elements[16] = {
            &_matrix::_11, &_matrix::_12, &_matrix::_13, &_matrix::_14, &_matrix::_21, &_matrix::_22,
            &_matrix::_23, &_matrix::_24, &_matrix::_31, &_matrix::_32, &_matrix::_33, &_matrix::_34,
            &_matrix::_41, &_matrix::_42, &_matrix::_43, &_matrix::_44,
        };
        return elements[r * 4 + c];
    }
    void set_elements(const T* r) { std::memcpy(static_cast<void*>(this), r, 16 * sizeof(T)); }
};

static_assert(sizeof(_matrix<f32>) == 16 * sizeof(f32));
static_assert(sizeof(_matrix<f64>) == 16 * sizeof(f64));

template <typename T> _quaternion<T>& _quaternion<T>::from_matrix(const _matrix<T>& m)
{
    const T t = m._11 + m._22 + m._33;
    if (t > T(0)) {
        const T r = std::sqrt(t + T(1));
        w = r / T(2);
        check(r > 1e-6);
        const T f = T(0.5) / r;
        x = (m._32 - m._23) * f;
        y = (m._13 - m._31) * f;
        z = (m._21 - m._12) * f;
    } else {
        int i = m._11 < m._22 ? 1 : 0;
        if (m._33 > m.at(i, i))
            i = 2;
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        const T r = std::sqrt(m.at(i, i) - m.at(j, j) - m.at(k, k) + T(1));
        static constexpr T _quaternion::*axes[3] = {&_quaternion::x, &_quaternion::y, &_quaternion::z};
        this->*axes[i] = r / T(2);
        check(r > 1e-6);
        const T f = T(0.5) / r;
        w = (m.at(k, j) - m.at(j, k)) * f;
        this->*axes[j] = (m.at(i, j) + m.at(j, i)) * f;
        this->*axes[k] = (m.at(i, k) + m.at(k, i)) * f;
    }
    return *this;
}

using xr_matrix = _matrix<f32>;
using xr_matrixd = _matrix<f64>;

}  // namespace brakka
