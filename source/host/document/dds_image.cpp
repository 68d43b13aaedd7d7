/*
 * Decodes the top level of a DDS texture into 8-bit RGBA pixels. The header is read and checked
 * first, then its pixel format flags choose the path: DXT blocks go through libsquish one at a
 * time, while plain 24- and 32-bit pixels are split by the header's channel masks. Both paths make
 * sure that enough bytes follow the header before they allocate the image. A damaged, short or
 * unsupported file ends in a texture_error that says what was found.
 */
#include "dds_image.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include <squish.h>

#include "xr_reader.h"

namespace brakka::host {

namespace {

constexpr uint32_t four_cc(char a, char b, char c, char d)
{
    // The first character lands in the lowest byte. The casts through uint8_t keep a negative char
    // from spreading its sign bit over the other bytes.
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t dds_magic = four_cc('D', 'D', 'S', ' ');
constexpr uint32_t description_size = 124;
// Pixel format flags.
constexpr uint32_t pf_alpha_pixels = 0x1;
constexpr uint32_t pf_four_cc = 0x4;
constexpr uint32_t pf_rgb = 0x40;

struct dds_header {
    uint32_t magic, size, flags, height, width, pitch, depth, mip_count;
    uint32_t pf_size, pf_flags, pf_four_cc, pf_bits, pf_masks[4];
};

dds_header read_header(std::string_view bytes)
{
    if (bytes.size() < dds_header_size)
        throw texture_error("not a DDS file: " + std::to_string(bytes.size()) + " bytes, shorter than its " +
                            std::to_string(dds_header_size) + "-byte header");
    // The length is checked above, so no read below can fail the reader's own checks.
    xr_reader r(bytes.data(), dds_header_size);
    dds_header h;
    h.magic = r.r_u32();
    h.size = r.r_u32();
    h.flags = r.r_u32();
    h.height = r.r_u32();
    h.width = r.r_u32();
    h.pitch = r.r_u32();
    h.depth = r.r_u32();
    h.mip_count = r.r_u32();
    // Eleven reserved words lie between the mip count and the pixel format; without this skip
    // every later field would be read from the wrong place.
    r.advance(11 * 4);
    h.pf_size = r.r_u32();
    h.pf_flags = r.r_u32();
    h.pf_four_cc = r.r_u32();
    h.pf_bits = r.r_u32();
    for (uint32_t& mask : h.pf_masks)
        mask = r.r_u32();
    if (h.magic != dds_magic)
        throw texture_error("not a DDS file (it does not start with \"DDS \")");
    if (h.size != description_size)
        throw texture_error("damaged DDS header: its size is " + std::to_string(h.size) + ", not 124");
    if (h.width == 0 || h.height == 0)
        throw texture_error("damaged DDS header: a size of " + std::to_string(h.width) + " x " +
                            std::to_string(h.height));
    // The decoders add 3 to the sides and multiply them into buffer sizes, so the limit has to
    // hold before either one runs.
    if (h.width > max_texture_side || h.height > max_texture_side)
        throw texture_error("a texture of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                            " is larger than " + std::to_string(max_texture_side) + " on a side");
    return h;
}

constexpr const char* read_formats = "DXT1, DXT3, DXT5 and uncompressed 24- and 32-bit pixels are";

std::string hex(uint32_t v)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%X", unsigned(v));
    return text;
}

std::string four_cc_text(uint32_t code)
{
    std::string text;
    // Lowest byte first, which gives the characters in their file order; unprintable ones become
    // '?' so that the message stays readable.
    for (int i = 0; i != 4; ++i) {
        char c = char(code >> (8 * i));
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

void need_pixels(std::string_view bytes, size_t size)
{
    // Cannot wrap below zero, because read_header has already refused anything shorter than the
    // header. Bytes beyond the top level, such as smaller mip levels, are allowed and ignored.
    size_t left = bytes.size() - dds_header_size;
    if (left < size)
        throw texture_error("cut short: " + std::to_string(left) + " of the " + std::to_string(size) +
                            " bytes of its top level");
}

rgba_image decode_blocks(std::string_view bytes, const dds_header& h, int flags, size_t block_size)
{
    // Sides round up to whole blocks: a 5 x 3 image has 2 x 1 blocks, which is 16 bytes of DXT1.
    size_t blocks = size_t((h.width + 3) / 4) * ((h.height + 3) / 4);
    need_pixels(bytes, blocks * block_size);
    rgba_image image{h.width, h.height, std::vector<uint8_t>(size_t(h.width) * h.height * 4)};
    // Block by block: libsquish's whole-image call spreads even a tiny image over every core
    // with OpenMP, which a batch of conversions, one process a core, cannot afford.
    const char* block = bytes.data() + dds_header_size;
    uint8_t texels[16 * 4];
    for (uint32_t y = 0; y < h.height; y += 4) {
        // The block pointer moves on for partial edge blocks too, since those are stored in full.
        for (uint32_t x = 0; x < h.width; x += 4, block += block_size) {
            squish::Decompress(texels, block, flags);
            // Blocks at the right and bottom edges may reach past the image.
            uint32_t columns = std::min(4u, h.width - x), rows = std::min(4u, h.height - y);
            // Rows in texels are 16 bytes apart (four RGBA texels), whatever the image's width;
            // only the columns inside the image are copied.
            for (uint32_t row = 0; row != rows; ++row)
                std::memcpy(&image.pixels[(size_t(y + row) * h.width + x) * 4], &texels[row * 16], columns * 4);
        }
    }
    return image;
}

// A channel's value scaled to 8 bits from its mask's width.
struct channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    // Expects one unbroken run of bits, which decode_uncompressed checks beforehand. A zero mask
    // leaves max at 0, and of() returns before it would divide by it.
    explicit channel(uint32_t m) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    uint8_t of(uint32_t pixel, uint8_t absent) const
    {
        if (!mask)
            return absent;
        uint32_t v = (pixel & mask) >> shift;
        // Adding half of max rounds to the nearest value: mask 0xF800 has shift 11 and max 31, so
        // a value of 16 becomes (4080 + 15) / 31 = 132.
        return max == 255 ? uint8_t(v) : uint8_t((uint64_t(v) * 255 + max / 2) / max);
    }
};

rgba_image decode_uncompressed(std::string_view bytes, const dds_header& h)
{
    size_t pixel_size = h.pf_bits / 8;
    uint64_t representable = h.pf_bits == 32 ? 0xFFFFFFFFull : 0xFFFFFFull;
    // The fourth mask counts only when the flag says there is alpha; otherwise it is taken as zero
    // and the pixels come out opaque.
    uint32_t alpha = (h.pf_flags & pf_alpha_pixels) ? h.pf_masks[3] : 0;
    // Shifted down, a single run plus one is a power of two: 0xF800 gives 0x1F + 1 = 0x20, while
    // 0xA gives 5 + 1 = 6 and is refused. The 64-bit one keeps a full 32-bit mask from wrapping to
    // zero.
    for (uint32_t mask : {h.pf_masks[0], h.pf_masks[1], h.pf_masks[2], alpha}) {
        // A mask must be one run of bits inside the pixel.
        if (mask > representable || (mask && !std::has_single_bit((mask >> std::countr_zero(mask)) + 1ull)))
            throw texture_error("damaged DDS header: a channel mask of " + hex(mask) + " for " +
                                std::to_string(h.pf_bits) + "-bit pixels");
    }
    size_t count = size_t(h.width) * h.height;
    need_pixels(bytes, count * pixel_size);
    const channel r(h.pf_masks[0]), g(h.pf_masks[1]), b(h.pf_masks[2]), a(alpha);
    rgba_image image{h.width, h.height, std::vector<uint8_t>(count * 4)};
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data()) + dds_header_size;
    uint8_t* out = image.pixels.data();
    for (size_t i = 0; i != count; ++i, in += pixel_size, out += 4) {
        uint32_t pixel = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16;
        // A 24-bit pixel has no fourth byte; reading one would take the next pixel's, and after
        // the last pixel could run past the data.
        if (pixel_size == 4)
            pixel |= uint32_t(in[3]) << 24;
        out[0] = r.of(pixel, 0);
        out[1] = g.of(pixel, 0);
        out[2] = b.of(pixel, 0);
        out[3] = a.of(pixel, 255);
    }
    return image;
}

}  // namespace

rgba_image decode_dds(std::string_view bytes)
{
    dds_header h = read_header(bytes);
    // A four-character code takes precedence over the RGB flag, and one that is not listed is an
    // error even if that flag is set too.
    if (h.pf_flags & pf_four_cc) {
        switch (h.pf_four_cc) {
        case four_cc('D', 'X', 'T', '1'):
            return decode_blocks(bytes, h, squish::kDxt1, 8);
        case four_cc('D', 'X', 'T', '3'):
            return decode_blocks(bytes, h, squish::kDxt3, 16);
        case four_cc('D', 'X', 'T', '5'):
            return decode_blocks(bytes, h, squish::kDxt5, 16);
        default:
            throw texture_error("its pixels are " + four_cc_text(h.pf_four_cc) + ", which is not read (" +
                                read_formats + ")");
        }
    }
    // Only these two depths go on, so pixel_size is 3 or 4 in the decoder.
    if ((h.pf_flags & pf_rgb) && (h.pf_bits == 32 || h.pf_bits == 24))
        return decode_uncompressed(bytes, h);
    throw texture_error("its pixels are " + std::to_string(h.pf_bits) + "-bit with format flags " + hex(h.pf_flags) +
                        ", which is not read (" + read_formats + ")");
}

}  // namespace brakka::host
