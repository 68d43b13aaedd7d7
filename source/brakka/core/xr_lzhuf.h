// LZHUF decompression: LZSS over a 4096-byte ring with adaptive Huffman coding of literals and
// match lengths and a fixed prefix code for the upper six bits of match positions, in the form
// of the LZHUF program of 1988, except that the tree is rebuilt at a root frequency of 0x4000.
//
// A compressed payload is a u32 unpacked size followed by the bit stream, most significant bit
// of each byte first.
#pragma once

#include <array>
#include <cstddef>

#include "xr_types.h"

namespace brakka {

// The position-decoding tables, indexed by the next eight bits of the stream: d_code gives the
// upper six bits of the position, d_len the length in bits of their code (3 to 8).
struct xr_lzhuf_tables {
    std::array<u8, 256> d_code;
    std::array<u8, 256> d_len;
};

class xr_lzhuf {
public:
    static constexpr unsigned N = 4096;
    static constexpr unsigned F = 60;
    static constexpr unsigned THRESHOLD = 2;
    static constexpr unsigned N_CHAR = 256 - THRESHOLD + F;
    static constexpr unsigned T = N_CHAR * 2 - 1;
    static constexpr unsigned R = T - 1;
    static constexpr unsigned MAX_FREQ = 0x4000;

    // Unpacks one compressed payload (source_size bytes at source, at least the 4-byte size
    // field) into a new buffer from the C allocator, which the caller frees; destination_size
    // is the announced unpacked size. A stream that does not yield exactly that size, or that
    // needs more bits than it holds, fails the check (the load in progress, inside a load
    // scope). Re-entrant: every call has its own decoder state.
    static void decompress(u8*& destination, size_t& destination_size, const u8* source, size_t source_size);

    static const xr_lzhuf_tables& tables();
};

}  // namespace brakka
