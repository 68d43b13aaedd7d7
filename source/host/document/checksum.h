// CRC-32 (the polynomial 0xEDB88320, reflected, initial and final value 0xFFFFFFFF: the one of
// zlib and PNG) of a byte sequence, which a document keeps beside its host model buffer so that
// the buffer is known again after another tool rewrote the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brakka::host {

// The checksum of bytes, or of bytes following others whose checksum is `previous`: crc32(a + b)
// == crc32(b, crc32(a)), so that bytes written in pieces are summed piece by piece.
uint32_t crc32(std::string_view bytes, uint32_t previous = 0);

// The same checksum of bytes from the start, a large run summed in parts on a few threads at
// once where they are to be had.
uint32_t crc32_in_parts(std::string_view bytes);

// The checksum of a + b from the checksums of a and of b and the length of b, so that pieces
// summed apart (on threads of their own) are summed together after.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length);

}  // namespace brakka::host
