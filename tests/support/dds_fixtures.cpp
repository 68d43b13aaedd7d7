/*
 * Builds DDS files in memory together with the RGBA pixels they decode to. top_level writes one 4
 * x 4 pattern and its pixels side by side and hands back the format fields, which known_texture
 * passes to dds_header before it tiles the pattern over the wanted size. A non-zero four_cc marks
 * a block-compressed kind from then on; zero switches both the header and the tiling to single
 * texels.
 */
#include "dds_fixtures.h"

#include <cstring>

namespace brakka {

namespace {

// Writes the low byte first whatever the host's byte order. The string must already reach at + 4,
// as nothing here grows it.
void put_u32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i != 4; ++i)
        s[at + size_t(i)] = char(v >> (8 * i));
}

constexpr uint32_t pf_alpha_pixels = 0x1;
constexpr uint32_t pf_four_cc = 0x4;
constexpr uint32_t pf_rgb = 0x40;
// Full red and full blue in 5:6:5 expand to exactly 255 and 0, so the expected pixels need no
// rounding.
constexpr uint32_t red_565 = 0xF800, blue_565 = 0x001F;

// Two-bit colour indices of a checkerboard: 0 (colour 0) where x + y is even, else 1.
void checker_colour_block(std::string& out)
{
    // Colour 0 is the larger number (0xF800 over 0x001F), which keeps DXT1 in its four-colour mode
    // with no transparent index. Each index byte is one row, texel 0 in the low bits: 0x44 reads
    // 0, 1, 0, 1 and 0x11 reads 1, 0, 1, 0.
    const uint8_t block[8] = {
        uint8_t(red_565), uint8_t(red_565 >> 8), uint8_t(blue_565), uint8_t(blue_565 >> 8), 0x44, 0x11, 0x44, 0x11};
    out.append(reinterpret_cast<const char*>(block), 8);
}

std::vector<uint8_t> checker_pixels()
{
    std::vector<uint8_t> p;
    for (int y = 0; y != 4; ++y)
        for (int x = 0; x != 4; ++x) {
            bool red = (x + y) % 2 == 0;
            p.insert(p.end(), {uint8_t(red ? 255 : 0), 0, uint8_t(red ? 0 : 255), 255});
        }
    return p;
}

// The top level of one kind and its pixels.
void top_level(dds_kind kind, std::string& data, std::vector<uint8_t>& pixels, uint32_t& four_cc, uint32_t& bits,
               uint32_t (&masks)[4])
{
    pixels = checker_pixels();
    switch (kind) {
    case dds_kind::dxt1:
        four_cc = dds_four_cc("DXT1");
        checker_colour_block(data);
        return;
    case dds_kind::dxt3:
        four_cc = dds_four_cc("DXT3");
        // Four bits of alpha a texel, texel 0 in the low half of byte 0: 0, 5, 10, 15 across.
        for (int row = 0; row != 4; ++row)
            data.append({char(0x50), char(0xF0 | 0x0A)});
        checker_colour_block(data);
        // A four-bit alpha n widens to n * 17, so column 2 holds 10 in the block and 170 in the
        // pixels.
        for (size_t i = 0; i != 16; ++i)
            pixels[i * 4 + 3] = uint8_t((i % 4) * 5 * 17);
        return;
    case dds_kind::dxt5: {
        four_cc = dds_four_cc("DXT5");
        // Alpha 255 and 0; three-bit indices, 0 for the upper two rows, 1 for the lower two.
        uint64_t indices = 0;
        // Texel i has its index at bit 3 * i, so the lower two rows fill bits 24 to 47 and the
        // first three index bytes stay zero.
        for (int i = 8; i != 16; ++i)
            indices |= uint64_t(1) << (3 * i);
        data.append({char(255), char(0)});
        for (int i = 0; i != 6; ++i)
            data += char(indices >> (8 * i));
        checker_colour_block(data);
        for (size_t i = 8; i != 16; ++i)
            pixels[i * 4 + 3] = 0;
        return;
    }
    case dds_kind::bgra32:
    case dds_kind::bgr24: {
        bool alpha = kind == dds_kind::bgra32;
        bits = alpha ? 32 : 24;
        masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF, masks[3] = alpha ? 0xFF000000 : 0;
        pixels.clear();
        for (int i = 0; i != 16; ++i) {
            // The factors keep each channel within a byte: the last texel, i = 15, gives 240, 135,
            // 46 and, with alpha, 255.
            uint8_t r = uint8_t(i * 16), g = uint8_t(255 - i * 8), b = uint8_t(i * 3 + 1),
                    a = uint8_t(alpha ? i * 17 : 255);
            pixels.insert(pixels.end(), {r, g, b, a});
            // The masks put blue in the lowest byte, so the file holds B, G, R while the expected
            // pixels are R, G, B.
            data.append({char(b), char(g), char(r)});
            if (alpha)
                data += char(a);
        }
        return;
    }
    }
}

}  // namespace

std::string dds_header(uint32_t width, uint32_t height, uint32_t four_cc, uint32_t bits, const uint32_t (&masks)[4])
{
    // Offsets below count from the start of the file, magic included: 4 bytes of it and 124 of
    // header. Fields not written stay zero.
    std::string h(128, '\0');
    std::memcpy(h.data(), "DDS ", 4);
    put_u32(h, 4, 124);
    put_u32(h, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000);  // caps, height, width, pixel format, mip count
    put_u32(h, 12, height);
    put_u32(h, 16, width);
    // Two mip levels: the top one and the filler that known_texture appends.
    put_u32(h, 28, 2);
    put_u32(h, 76, 32);
    if (four_cc) {
        put_u32(h, 80, pf_four_cc);
        put_u32(h, 84, four_cc);
    } else {
        put_u32(h, 80, pf_rgb | (masks[3] ? pf_alpha_pixels : 0));
        put_u32(h, 88, bits);
        for (int i = 0; i != 4; ++i)
            put_u32(h, 92 + 4 * size_t(i), masks[i]);
    }
    put_u32(h, 108, 0x1000 | 0x8 | 0x400000);  // texture, complex, mip map
    return h;
}

dds_texture known_texture(dds_kind kind)
{
    return known_texture(kind, 1);
}

dds_texture known_texture(dds_kind kind, uint32_t scale)
{
    std::string level;
    std::vector<uint8_t> texels;
    uint32_t four_cc = 0, bits = 0, masks[4] = {0, 0, 0, 0};
    top_level(kind, level, texels, four_cc, bits, masks);
    uint32_t side = 4 * scale;
    dds_texture out;
    out.file = dds_header(side, side, four_cc, bits, masks);
    // A block is the whole 4 x 4 pattern, so every kind tiles it the same way.
    size_t pixel_size = four_cc ? 0 : bits / 8;
    for (uint32_t y = 0; y != side; y += four_cc ? 4 : 1)
        for (uint32_t x = 0; x != side; x += four_cc ? 4 : 1) {
            size_t t = (y % 4) * 4 + x % 4;
            // Compressed kinds append the whole block once per 4 x 4 step. Uncompressed ones copy
            // one texel: with scale 2, texel (5, 2) takes number 2 * 4 + 1 = 9 of the pattern.
            if (four_cc)
                out.file += level;
            else
                out.file.append(level, t * pixel_size, pixel_size);
        }
    // A separate pass, because the expected pixels run row by row across the full width even where
    // the file is stored in blocks.
    for (uint32_t y = 0; y != side; ++y)
        for (uint32_t x = 0; x != side; ++x) {
            size_t t = (y % 4) * 4 + x % 4;
            out.pixels.insert(out.pixels.end(), texels.begin() + long(t) * 4, texels.begin() + long(t) * 4 + 4);
        }
    // The next mip level: its bytes are never read, only carried.
    out.file.append(four_cc ? level.size() : 4 * (bits / 8), '\x7F');
    return out;
}

}  // namespace brakka
