// Fixed-size types of the file formats.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brakka {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;
using s64 = int64_t;
using f32 = float;
using f64 = double;

static_assert(sizeof(f32) == 4 && sizeof(f64) == 8, "the formats store IEEE floats");

}  // namespace brakka
