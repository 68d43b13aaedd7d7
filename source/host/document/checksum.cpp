#include "checksum.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "xr_parallel.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BRAKKA_CRC_FOLDING 1
#endif

namespace brakka::host {

namespace {

// One entry per byte value: its remainder after eight steps of the reflected division; table k
// is the remainder of a byte followed by k zero bytes, so that sixteen bytes are taken at once
// (byte by byte, each step waited for the one before, and a host model buffer of a large model
// took longer than everything else in reading its document).
constexpr size_t slices = 16;
constexpr std::array<std::array<uint32_t, 256>, slices> make_tables()
{
    std::array<std::array<uint32_t, 256>, slices> tables{};
    for (uint32_t i = 0; i != 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k != 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    for (size_t k = 1; k != slices; ++k)
        for (uint32_t i = 0; i != 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr std::array<std::array<uint32_t, 256>, slices> tables = make_tables();
constexpr const std::array<uint32_t, 256>& table = tables[0];
static_assert(table[1] == 0x77073096u && table[255] == 0x2D02EF8Du, "the CRC-32 table of zlib and PNG");

uint32_t u32_at(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#ifdef BRAKKA_CRC_FOLDING

// Folding by carry-less multiplication (Intel's "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ"): four 16-byte lanes are carried 64 bytes ahead at a time, then folded into
// one and reduced to 32 bits (Barrett). The tables take a document's host buffer at a few
// bytes a cycle, which made the checksum a fifth of reading a large document; this runs
// several times as fast. The constants are x^k mod P for the reflected polynomial.
constexpr uint64_t fold_64_lo = 0x154442bd4, fold_64_hi = 0x1c6e41596;  // 4 x 128 bits ahead
constexpr uint64_t fold_16_lo = 0x1751997d0, fold_16_hi = 0x0ccaa009e;  // 128 bits ahead
constexpr uint64_t fold_8 = 0x163cd6124;                                // 64 to 32 bits
constexpr uint64_t poly = 0x1db710641, barrett = 0x1f7011641;

__m128i load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::target("pclmul")]] __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The register after n bytes (n a multiple of 16, at least 64), from the register c.
[[gnu::target("pclmul,sse4.1")]] uint32_t fold_lanes(uint32_t c, const unsigned char* p, size_t n)
{
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(c)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    const __m128i k64 = _mm_set_epi64x(int64_t(fold_64_hi), int64_t(fold_64_lo));
    for (; n >= 64; p += 64, n -= 64) {
        x0 = _mm_xor_si128(fold(x0, k64), load(p));
        x1 = _mm_xor_si128(fold(x1, k64), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k64), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k64), load(p + 48));
    }
    const __m128i k16 = _mm_set_epi64x(int64_t(fold_16_hi), int64_t(fold_16_lo));
    __m128i x = _mm_xor_si128(fold(x0, k16), x1);
    x = _mm_xor_si128(fold(x, k16), x2);
    x = _mm_xor_si128(fold(x, k16), x3);
    for (; n >= 16; p += 16, n -= 16)
        x = _mm_xor_si128(fold(x, k16), load(p));
    // 128 to 64 bits, 64 to 32, then the Barrett reduction.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k16, 0x10), _mm_srli_si128(x, 8));
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_set_epi64x(0, int64_t(fold_8)), 0x00),
                      _mm_srli_si128(x, 4));
    const __m128i k = _mm_set_epi64x(int64_t(barrett), int64_t(poly));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), k, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(t, x), 1));
}

bool can_fold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

// Polynomials modulo P in the reflected order of the checksum: bit 31 is x^0.
constexpr uint32_t reflected_poly = 0xEDB88320u;

// a * b modulo P.
uint32_t multiply_mod_p(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit)
            product ^= b;
        b = b & 1 ? (b >> 1) ^ reflected_poly : b >> 1;
    }
    return product;
}

// x^(2^k) modulo P, for k below 64.
constexpr size_t power_count = 64;
const std::array<uint32_t, power_count>& powers_of_x()
{
    static const std::array<uint32_t, power_count> powers = [] {
        std::array<uint32_t, power_count> p{};
        p[0] = 1u << 30;  // x^1
        for (size_t k = 1; k != power_count; ++k)
            p[k] = multiply_mod_p(p[k - 1], p[k - 1]);
        return p;
    }();
    return powers;
}

}  // namespace

uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length)
{
    // Appending n bytes multiplies the register by x^(8n): the bits of 8n pick the powers.
    const std::array<uint32_t, power_count>& powers = powers_of_x();
    uint32_t shift = 1u << 31;  // x^0
    for (size_t k = 3; second_length != 0 && k != power_count; ++k, second_length >>= 1)
        if (second_length & 1)
            shift = multiply_mod_p(powers[k], shift);
    return multiply_mod_p(shift, first) ^ second;
}

uint32_t crc32(std::string_view bytes, uint32_t previous)
{
    uint32_t c = ~previous;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
#ifdef BRAKKA_CRC_FOLDING
    if (n >= 64 && can_fold()) {
        const size_t whole = n & ~size_t(15);
        c = fold_lanes(c, p, whole);
        p += whole;
        n -= whole;
    }
#endif
    for (; n >= slices; p += slices, n -= slices) {
        uint32_t w[4] = {c ^ u32_at(p), u32_at(p + 4), u32_at(p + 8), u32_at(p + 12)};
        c = 0;
        // Word i's byte j is followed by (3 - i) words and (3 - j) bytes of the sixteen.
        for (size_t i = 0; i != 4; ++i)
            for (size_t j = 0; j != 4; ++j)
                c ^= tables[(3 - i) * 4 + (3 - j)][(w[i] >> (8 * j)) & 0xFF];
    }
    for (; n != 0; ++p, --n)
        c = table[(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t crc32_in_parts(std::string_view bytes)
{
    // Below a few megabytes a part costs more than it saves.
    constexpr size_t least_part = size_t(4) << 20;
    const size_t parts = std::min<size_t>(4, bytes.size() / least_part + 1);
    if (parts < 2)
        return crc32(bytes);
    const size_t part_size = (bytes.size() + parts - 1) / parts;
    auto part = [&](size_t i) { return bytes.substr(std::min(i * part_size, bytes.size()), part_size); };
    std::vector<uint32_t> sums(parts);
    brakka::for_ranges(parts, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i != end; ++i)
            sums[i] = crc32(part(i));
    });
    uint32_t sum = sums[0];
    for (size_t i = 1; i != parts; ++i)
        sum = crc32_combine(sum, sums[i], part(i).size());
    return sum;
}

}  // namespace brakka::host
