// A plain LZHUF decoder for the tests and the benchmarks: the textbook form of the algorithm,
// one bit at a time, with the adaptive tree updated by linear search and every byte going
// through the 4096-byte ring. It knows nothing of the library's decoder and serves as a second
// opinion on what a stream decodes to, and as the yardstick the library's speed is measured by.
//
// It follows the library's rules: the tree is rebuilt when the root frequency reaches 0x4000,
// the ring starts as 4036 spaces (its last 60 bytes zero) with the write position at 4036,
// missing input bits read as zeros, and a stream fails when its last match runs past the
// announced size or when it needs more than 16 bits past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brakka {

struct lzhuf_reference_result {
    bool ok = false;             // exactly the announced size came out of the stream
    std::vector<uint8_t> bytes;  // what came out, up to the failure when not ok
};

// Decodes one compressed payload: u32 unpacked size (little-endian), then the bit stream.
lzhuf_reference_result lzhuf_reference_decode(const void* payload, size_t size);

}  // namespace brakka
