#include "png_image.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

namespace brakka::host {

namespace {

// Fast over small: a document is written often, and its images are a viewer's copy of the
// game's own files. The fastest deflate level with one row filter costs a few decodes of the
// texture, where libpng's defaults (level 6, the best of five filters per row) cost tens.
constexpr int deflate_level = 1;
constexpr int row_filter = PNG_FILTER_NONE;

// The output goes into a buffer sized for the largest PNG of the image, so that no allocation
// (and no C++ exception) happens inside libpng; libpng's errors come back by its longjmp to
// write_rows, the only frame between that does not belong to libpng.
struct png_output {
    uint8_t* data;
    size_t size;
    size_t used;
    const char* error;
};

void write_bytes(png_structp png, png_bytep bytes, size_t length)
{
    png_output& out = *static_cast<png_output*>(png_get_io_ptr(png));
    if (length > out.size - out.used)
        png_error(png, "the PNG image is larger than its bound");
    std::memcpy(out.data + out.used, bytes, length);
    out.used += length;
}

void flush_nothing(png_structp) {}

void on_error(png_structp png, png_const_charp message)
{
    png_output* out = static_cast<png_output*>(png_get_error_ptr(png));
    out->error = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Plain C data only in this frame, which the longjmp of a failure may leave.
bool write_rows(png_output& out, const uint8_t* pixels, uint32_t width, uint32_t height, int channels)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, &on_error, &on_warning);
    if (!png) {
        out.error = "libpng cannot start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        if (!info)
            out.error = "libpng cannot start";
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, &write_bytes, &flush_nothing);
    png_set_compression_level(png, deflate_level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, row_filter);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    size_t stride = size_t(width) * size_t(channels);
    for (uint32_t y = 0; y != height; ++y)
        png_write_row(png, pixels + y * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string encode_png(const rgba_image& image)
{
    if (image.width == 0 || image.height == 0 || image.width > max_texture_side || image.height > max_texture_side ||
        image.pixels.size() != size_t(image.width) * image.height * 4)
        throw texture_error("no image to write as PNG");
    bool opaque = true;
    for (size_t i = 3; i < image.pixels.size() && opaque; i += 4)
        opaque = image.pixels[i] == 255;
    std::vector<uint8_t> rgb;
    const uint8_t* pixels = image.pixels.data();
    if (opaque) {
        rgb.resize(size_t(image.width) * image.height * 3);
        for (size_t i = 0, o = 0; o != rgb.size(); i += 4, o += 3) {
            rgb[o] = pixels[i];
            rgb[o + 1] = pixels[i + 1];
            rgb[o + 2] = pixels[i + 2];
        }
        pixels = rgb.data();
    }
    int channels = opaque ? 3 : 4;
    // Deflate's worst case over the filtered rows (a filter byte each), plus the chunks around.
    size_t raw = (size_t(image.width) * size_t(channels) + 1) * image.height;
    size_t bound = raw + raw / 1000 * 5 + (raw / 16383 + 1) * 5 + 4096;
    std::string out(bound, '\0');
    png_output output{reinterpret_cast<uint8_t*>(out.data()), out.size(), 0, nullptr};
    if (!write_rows(output, pixels, image.width, image.height, channels))
        throw texture_error(std::string("cannot write the PNG image: ") +
                            (output.error ? output.error : "libpng failed"));
    out.resize(output.used);
    return out;
}

}  // namespace brakka::host
