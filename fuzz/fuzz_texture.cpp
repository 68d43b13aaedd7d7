// Game textures on any bytes: a DDS file either is refused with a texture_error or decodes to
// exactly width x height RGBA pixels within the size limit, which always write as a PNG image.
#include <string>
#include <string_view>

#include "dds_fixtures.h"
#include "dds_image.h"
#include "fuzz.h"
#include "png_image.h"

using namespace brakka;
using namespace brakka::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that the sanitizer sees any read past the end.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    rgba_image image;
    try {
        image = decode_dds(std::string_view(bytes));
    } catch (const texture_error&) {
        return 0;
    }
    fail_if(image.width == 0 || image.height == 0 || image.width > max_texture_side || image.height > max_texture_side);
    fail_if(image.pixels.size() != size_t(image.width) * image.height * 4);
    try {
        std::string png = encode_png(image);
        fail_if(png.size() < 8 || png.compare(1, 3, "PNG") != 0);
    } catch (const texture_error&) {
        fail_if(true);
    }
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    for (dds_kind kind : {dds_kind::dxt1, dds_kind::dxt3, dds_kind::dxt5, dds_kind::bgra32, dds_kind::bgr24}) {
        std::string file = known_texture(kind).file;
        seeds.emplace_back(file.begin(), file.end());
    }
}
