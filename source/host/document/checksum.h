// CRC-32 (the polynomial 0xEDB88320, reflected, initial and final value 0xFFFFFFFF: the one of
// zlib and PNG) of a byte sequence, which a document keeps beside its host model buffer so that
// the buffer is known again after another tool rewrote the file.
#pragma once

#include <cstdint>
#include <string_view>

namespace brakka::host {

// The checksum of bytes, or of bytes following others whose checksum is `previous`: crc32(a + b)
// == crc32(b, crc32(a)), so that bytes written in pieces are summed piece by piece.
uint32_t crc32(std::string_view bytes, uint32_t previous = 0);

}  // namespace brakka::host
