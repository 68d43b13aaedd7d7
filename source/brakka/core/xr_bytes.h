// Little-endian loads from bytes in memory, for loops that check the bounds of a whole array
// once and then read its records at memory speed. The caller has checked that the bytes are
// there; nothing here checks again. The file formats and the machines they run on are both
// little-endian, so a load is a plain copy, which the compiler turns into one move (and can
// vectorise in a loop).
//
//     if (r.remaining() / 12 < count) ... fail ...;
//     f32 x = load_f32(p), y = load_f32(p + 4);
#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

#include "xr_types.h"

namespace brakka {

static_assert(std::endian::native == std::endian::little, "the file formats are read in place as little-endian");

template <typename T> inline T load_le(const u8* p)
{
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline u16 load_u16(const u8* p)
{
    return load_le<u16>(p);
}

inline u32 load_u32(const u8* p)
{
    return load_le<u32>(p);
}

inline s16 load_s16(const u8* p)
{
    return load_le<s16>(p);
}

inline f32 load_f32(const u8* p)
{
    return load_le<f32>(p);
}

}  // namespace brakka
