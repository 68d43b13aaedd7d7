// Host text is Windows-1251 bytes; everything the program shows or stores as JSON is UTF-8.
//
// The conversion is lossless both ways for every byte: 0x98, which Windows-1251 leaves
// unassigned, stands for U+0098, so any byte string survives a round trip.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace brakka::host {

// Text that is not valid UTF-8, or holds a character without a Windows-1251 byte.
class cp1251_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every byte has a character, so this never fails.
std::string cp1251_to_utf8(std::string_view text);

// Throws cp1251_error, naming the offending byte offset or character.
std::string utf8_to_cp1251(std::string_view text);

}  // namespace brakka::host
