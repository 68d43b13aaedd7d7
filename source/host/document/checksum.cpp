#include "checksum.h"

#include <array>

namespace brakka::host {

namespace {

// One entry per byte value: its remainder after eight steps of the reflected division.
constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i != 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k != 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> table = make_table();
static_assert(table[1] == 0x77073096u && table[255] == 0x2D02EF8Du, "the CRC-32 table of zlib and PNG");

}  // namespace

uint32_t crc32(std::string_view bytes, uint32_t previous)
{
    uint32_t c = ~previous;
    for (char b : bytes)
        c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace brakka::host
