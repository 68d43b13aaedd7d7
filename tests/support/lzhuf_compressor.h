// A test-only LZHUF compressor: LZSS over the 4096-byte ring (matches of 3 to 60 bytes, found
// with hash chains, greedy) and the adaptive Huffman tree with MAX_FREQ 0x4000, so its streams
// decode with xr_lzhuf::decompress. The system itself never compresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brakka {

struct lzhuf_options {
    // The root frequency at which the tree is rebuilt. Only tests that show what the published
    // 0x8000 would break change it.
    unsigned max_freq = 0x4000;
    // Off: every byte is a literal (one symbol per byte).
    bool matches = true;
};

// The whole compressed payload: u32 unpacked size (little-endian), then the bit stream, most
// significant bit first, its last byte padded with zero bits. Matches may reach into the ring's
// initial spaces, as the decoder allows.
std::vector<uint8_t> lzhuf_compress(const void* data, size_t size, const lzhuf_options& options = {});

inline std::vector<uint8_t> lzhuf_compress(const std::vector<uint8_t>& data, const lzhuf_options& options = {})
{
    return lzhuf_compress(data.data(), data.size(), options);
}

}  // namespace brakka
