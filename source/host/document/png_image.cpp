#include "png_image.h"

#include <png.h>

namespace brakka::host {

std::string encode_png(const rgba_image& image)
{
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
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

    // libpng's simplified interface keeps its error handling (a longjmp) inside itself. The
    // buffer is made as large as a PNG of the image can be, so that it is compressed once.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels, 0, nullptr))
        throw texture_error(std::string("cannot write the PNG image: ") + png.message);
    out.resize(size);
    return out;
}

}  // namespace brakka::host
