/*
 * Converts text between Windows-1251 and UTF-8 one character at a time, with the Unicode code
 * point as the step between. One direction maps a byte to its code point and encodes that; the
 * other decodes strictly and looks for the byte. Only the second can meet input it has to refuse,
 * which it does by throwing cp1251_error, with no partial result.
 */
#include "cp1251.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace brakka::host {

namespace {

// The characters of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char32_t, 64> upper_half = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98 is unassigned
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  //
};

// The 64 letters from here on follow the byte order, so both directions compute them: byte 0xE0 is
// 0x0410 + 0x20 = U+0430.
constexpr char32_t cyrillic_a = 0x0410;

char32_t character_of(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte < 0xC0)
        return upper_half[byte - 0x80];
    return cyrillic_a + (byte - 0xC0);
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        // U+0410 gives 0xC0 | 0x10 and 0x80 | 0x10, the bytes D0 90.
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        // Every character of the table lies in the Basic Multilingual Plane.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool byte_of(char32_t c, unsigned char& byte)
{
    if (c < 0x80) {
        byte = static_cast<unsigned char>(c);
        return true;
    }
    if (c >= cyrillic_a && c < cyrillic_a + 64) {
        byte = static_cast<unsigned char>(0xC0 + (c - cyrillic_a));
        return true;
    }
    // The table holds each character once, so the first match is the only one. Without a match,
    // byte is left unset and must not be used.
    for (size_t i = 0; i < upper_half.size(); ++i) {
        if (upper_half[i] == c) {
            byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

[[noreturn]] void invalid_utf8(size_t offset)
{
    throw cp1251_error("not valid UTF-8 (at byte " + std::to_string(offset) + ")");
}

bool continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Strict decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
char32_t decode(std::string_view text, size_t& at)
{
    size_t start = at;
    unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length;
    char32_t c;
    // The smallest code point that needs this length; the bytes C0 80 decode to 0, below 0x80, and
    // are refused as overlong.
    char32_t least;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        invalid_utf8(start);
    }
    // Checked before the loop reads on, so a sequence cut off by the end of the text is an error
    // and not a read past it.
    if (text.size() - start < length)
        invalid_utf8(start);
    for (size_t i = 1; i < length; ++i) {
        unsigned char b = static_cast<unsigned char>(text[start + i]);
        if (!continuation(b))
            invalid_utf8(start);
        c = (c << 6) | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        invalid_utf8(start);
    // The position moves only after a whole valid character, by at least one byte, which is what
    // ends the caller's loop.
    at = start + length;
    return c;
}

std::string code_point_name(char32_t c)
{
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", unsigned(c));
    return name;
}

}  // namespace

std::string cp1251_to_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        append_utf8(out, character_of(static_cast<unsigned char>(ch)));
    return out;
}

std::string utf8_to_cp1251(std::string_view text)
{
    std::string out;
    // Enough for the whole result, since each character takes at least one byte of UTF-8 and gives
    // exactly one here.
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t c = decode(text, at);
        unsigned char byte;
        if (!byte_of(c, byte))
            throw cp1251_error("the character " + code_point_name(c) + " has no Windows-1251 form");
        out += static_cast<char>(byte);
    }
    return out;
}

}  // namespace brakka::host
