// Game textures: the top mip level of a DirectDraw Surface (.dds) file as 8-bit RGBA pixels.
//
// The file is "DDS " and a 124-byte surface description (128 bytes in all, read with the
// library's checked reader), then the pixels of the top level, then its smaller levels, which
// are not read. Read: DXT1, DXT3 and DXT5 blocks (decoded by libsquish) and uncompressed 32- and
// 24-bit pixels described by their channel masks. Anything else (other block formats, the DX10
// extended header, 16-bit and luminance pixels) and any damage (a short file, sizes of zero or
// beyond max_texture_side) throws texture_error saying what it is; no pixel is guessed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace brakka::host {

class texture_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Pixels row by row from the top, four bytes each: red, green, blue, alpha.
struct rgba_image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The largest side a texture may have (Direct3D 11's limit); larger sizes are damage.
inline constexpr uint32_t max_texture_side = 16384;
inline constexpr size_t dds_header_size = 128;

rgba_image decode_dds(std::string_view bytes);

}  // namespace brakka::host
