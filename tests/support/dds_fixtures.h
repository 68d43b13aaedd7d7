// DDS textures made in code: the 128-byte header and a top level of 4 x 4 known texels in each
// kind the documents read (DXT1, DXT3, DXT5, 32- and 24-bit uncompressed), with the RGBA pixels
// they decode to. Shared by the document tests, the benchmarks and the samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brakka {

enum class dds_kind { dxt1, dxt3, dxt5, bgra32, bgr24 };

// The 128-byte header of a file of that size. With four_cc non-zero the pixel format names it;
// otherwise it is an RGB format of `bits` bits per pixel with the given masks (R, G, B, A; an
// alpha mask sets the alpha-pixels flag).
std::string dds_header(uint32_t width, uint32_t height, uint32_t four_cc, uint32_t bits = 0,
                       const uint32_t (&masks)[4] = {0, 0, 0, 0});

// FourCC code of four characters, as DDS stores it.
constexpr uint32_t dds_four_cc(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

struct dds_texture {
    std::string file;             // the whole DDS file
    std::vector<uint8_t> pixels;  // what its top level decodes to: RGBA, rows from the top
};

// A 4 x 4 texture of the kind: a red and blue checkerboard (DXT3 with alpha rising across each
// row, DXT5 opaque above and clear below), the uncompressed kinds sixteen distinct colours. A
// smaller mip level follows the top level, as in the game's files.
dds_texture known_texture(dds_kind kind);

// The same pattern tiled over (4 x scale) x (4 x scale) texels, for figures on a texture of
// the game's size.
dds_texture known_texture(dds_kind kind, uint32_t scale);

}  // namespace brakka
