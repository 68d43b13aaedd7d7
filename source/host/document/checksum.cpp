#include "checksum.h"

#include <array>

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

}  // namespace

uint32_t crc32(std::string_view bytes, uint32_t previous)
{
    uint32_t c = ~previous;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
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

}  // namespace brakka::host
