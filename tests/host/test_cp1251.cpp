/*
 * Checks conversion between Windows-1251 bytes and UTF-8 in both directions. The round trip over
 * all 256 byte values shows that nothing is lost, but it would still pass if two characters were
 * swapped both ways, so a table of fixed pairs pins the mapping itself. Refused input is checked
 * by the exact text of the cp1251_error it raises. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cp1251.h"

using namespace brakka::host;

namespace {

TEST(cp1251, every_byte_survives_a_round_trip)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    std::string utf8 = cp1251_to_utf8(all);
    EXPECT_EQ(utf8_to_cp1251(utf8), all);

    // Each byte on its own is one distinct character.
    std::set<std::string> characters;
    for (int b = 0; b < 256; ++b) {
        std::string one = cp1251_to_utf8(std::string(1, char(b)));
        EXPECT_EQ(utf8_to_cp1251(one), std::string(1, char(b))) << "byte " << b;
        characters.insert(one);
    }
    // The set drops duplicates, so a count below 256 means two bytes gave the same UTF-8 text.
    EXPECT_EQ(characters.size(), 256u);
}

TEST(cp1251, bytes_map_to_their_characters)
{
    struct mapping {
        unsigned char byte;
        const char* utf8;
    };
    const mapping mappings[] = {
        {0x00, "\0"},     {0x41, "A"},      {0x7F, "\x7F"},
        {0x80, "\u0402"}, {0x88, "\u20AC"}, {0x98, "\u0098"},  // unassigned: kept as U+0098
        {0x99, "\u2122"}, {0xA0, "\u00A0"}, {0xA8, "\u0401"},  // Ё
        {0xB8, "\u0451"}, {0xB9, "\u2116"}, {0xC0, "\u0410"},  // ё, №, А
        {0xDF, "\u042F"}, {0xE0, "\u0430"}, {0xFF, "\u044F"},  // Я, а, я
    };
    for (const mapping& m : mappings) {
        SCOPED_TRACE(int(m.byte));
        // Building a string from a C string stops at the first NUL, so the row for byte 0 would
        // expect an empty string; it is built by length instead.
        std::string expected = m.byte == 0 ? std::string(1, '\0') : std::string(m.utf8);
        EXPECT_EQ(cp1251_to_utf8(std::string(1, char(m.byte))), expected);
    }
    EXPECT_EQ(utf8_to_cp1251("Грузим модель НПС из ТЧ."),
              "\xC3\xF0\xF3\xE7\xE8\xEC \xEC\xEE\xE4\xE5\xEB\xFC \xCD\xCF\xD1 \xE8\xE7 \xD2\xD7.");
}

TEST(cp1251, text_without_a_windows1251_form_is_refused)
{
    struct refusal {
        const char* what;
        std::string utf8;
        const char* message;
    };
    // The reported offset is where the bad sequence starts, not the byte that breaks it:
    // "x\xE2\x82" gives 1, the place of \xE2.
    const refusal refusals[] = {
        {"CJK", "ok \u4E2D", "the character U+4E2D has no Windows-1251 form"},
        {"Latin e acute", "caf\u00E9", "the character U+00E9 has no Windows-1251 form"},
        {"outside the BMP", "\U0001F600", "the character U+1F600 has no Windows-1251 form"},
        {"lone continuation", "ab\x80", "not valid UTF-8 (at byte 2)"},
        {"truncated", "\xD0", "not valid UTF-8 (at byte 0)"},
        {"truncated three", "x\xE2\x82", "not valid UTF-8 (at byte 1)"},
        {"bad continuation", "\xD0\x41", "not valid UTF-8 (at byte 0)"},
        {"overlong", "\xC0\x80", "not valid UTF-8 (at byte 0)"},
        {"overlong three", "\xE0\x80\x80", "not valid UTF-8 (at byte 0)"},
        {"surrogate", "\xED\xA0\x80", "not valid UTF-8 (at byte 0)"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "not valid UTF-8 (at byte 0)"},
        {"invalid lead", "\xFF", "not valid UTF-8 (at byte 0)"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        try {
            utf8_to_cp1251(r.utf8);
            // Reached only when nothing was thrown; ADD_FAILURE records it without leaving the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const cp1251_error& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

}  // namespace
