// PNG images of decoded textures, for documents: written by libpng, 8 bits a channel, RGB when
// every pixel is opaque (the smaller file) and RGBA otherwise.
#pragma once

#include <string>

#include "dds_image.h"

namespace brakka::host {

// The PNG file of the image. Throws texture_error when libpng cannot write it.
std::string encode_png(const rgba_image& image);

}  // namespace brakka::host
