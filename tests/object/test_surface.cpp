/*
 * Loads hand-built surface records in three layouts, then checks the fields and, in several tests,
 * the bytes written back. Records are assembled with chunk_builder and go through load_record,
 * which picks the loader and also demands that the whole record is consumed. Saving has a single
 * layout, the current one, so a record in that form can be compared with its own bytes, while a
 * second-form record is compared with its current-form equivalent. The tests that expect failures
 * hold a stderr_capture for their whole length, since a rejected record prints a message.
 */
#include <gtest/gtest.h>

#include "chunk_builder.h"
#include "stderr_capture.h"
#include "xr_reader.h"
#include "xr_surface.h"
#include "xr_writer.h"

namespace brakka {
namespace {

// The value must match the layout of the bytes passed with it: the records differ in field order
// and carry no mark that load_record could use to choose.
enum class form { current, second, first };

// Loads one record in a load scope, as the object load does; false on a format error.
bool load_record(xr_surface& surface, const std::vector<uint8_t>& bytes, form f)
{
    xr_reader r(bytes.data(), bytes.size());
    return xr_guarded_load([&] {
        switch (f) {
        case form::current:
            surface.load(r);
            break;
        case form::second:
            surface.load_second_form(r);
            break;
        case form::first:
            surface.load_first_form(r);
            break;
        }
        // Leftover bytes count as failure too, so a loader that stops early cannot pass just
        // because the fields it did read look right.
        return r.eof();
    });
}

std::vector<uint8_t> saved(const xr_surface& surface)
{
    xr_memory_writer w;
    surface.save(w);
    return w.data();
}

TEST(surface, defaults_follow_the_skeletal_flag)
{
    struct expected {
        bool skeletal;
        const char* eshader;
        const char* gamemtl;
    };
    // The flag changes two of the defaults, eshader and gamemtl; the others are checked against
    // the same values in both rows.
    for (const expected& e :
         {expected{false, "default", "default"}, expected{true, "models\\model", "default_object"}}) {
        xr_surface s(e.skeletal);
        EXPECT_EQ(s.name(), "");
        EXPECT_EQ(s.eshader(), e.eshader);
        EXPECT_EQ(s.cshader(), "default");
        EXPECT_EQ(s.gamemtl(), e.gamemtl);
        EXPECT_EQ(s.texture(), "");
        EXPECT_EQ(s.vmap(), "Texture");
        EXPECT_EQ(s.flags(), 0u);
        EXPECT_EQ(s.fvf(), 274u);
    }
}

TEST(surface, skeletal_default_record_bytes)
{
    chunk_builder expected;
    expected.str("").str("models\\model").str("default").str("default_object").str("").str("Texture");
    // After the six strings come flags, fvf and the further count, which is written as 1 although
    // the surface was never loaded.
    expected.u32(0).u32(274).u32(1);
    EXPECT_EQ(saved(xr_surface(true)), expected.bytes());
}

TEST(surface, current_form_round_trip)
{
    chunk_builder record;
    record.str("wood_S")
        .str("def_shaders\\def_vertex")
        .str("def_lmap")
        .str("materials\\wood")
        .str("trees\\wood_bark")
        .str("uv")
        .u32(1)
        .u32(0x152)
        .u32(1);
    xr_surface s;
    ASSERT_TRUE(load_record(s, record.bytes(), form::current));
    EXPECT_EQ(s.name(), "wood_S");
    EXPECT_EQ(s.eshader(), "def_shaders\\def_vertex");
    EXPECT_EQ(s.cshader(), "def_lmap");
    EXPECT_EQ(s.gamemtl(), "materials\\wood");
    EXPECT_EQ(s.texture(), "trees\\wood_bark");
    EXPECT_EQ(s.vmap(), "uv");
    EXPECT_TRUE(s.two_sided());
    // 0x152 is 338, not the default 274, so this shows that the value came from the record.
    EXPECT_EQ(s.fvf(), 0x152u);
    EXPECT_EQ(saved(s), record.bytes());
}

TEST(surface, further_count_zero_loads_and_is_written_as_one)
{
    chunk_builder record;
    record.str("a").str("b").str("c").str("d").str("e").str("f").u32(0).u32(274);
    // Both copies share everything up to the count, so the comparison below can differ in that
    // last field alone.
    chunk_builder zero = record, one = record;
    zero.u32(0);
    one.u32(1);
    xr_surface s;
    ASSERT_TRUE(load_record(s, zero.bytes(), form::current));
    EXPECT_EQ(saved(s), one.bytes());
}

TEST(surface, second_form_has_no_game_material)
{
    chunk_builder record;
    record.str("glass_S").str("models\\window").str("glass").str("glass\\pane").str("Texture").u32(0).u32(274).u32(1);
    // Whatever the constructor's default, the second form's game material is "default".
    xr_surface s(true);
    ASSERT_TRUE(load_record(s, record.bytes(), form::second));
    EXPECT_EQ(s.name(), "glass_S");
    EXPECT_EQ(s.eshader(), "models\\window");
    EXPECT_EQ(s.cshader(), "glass");
    EXPECT_EQ(s.gamemtl(), "default");
    EXPECT_EQ(s.texture(), "glass\\pane");

    // The save gains a string: "default" goes between the cshader and the texture, turning five
    // strings into six.
    chunk_builder current;
    current.str("glass_S")
        .str("models\\window")
        .str("glass")
        .str("default")
        .str("glass\\pane")
        .str("Texture")
        .u32(0)
        .u32(274)
        .u32(1);
    EXPECT_EQ(saved(s), current.bytes());
}

TEST(surface, first_form_two_sided_byte)
{
    struct row {
        uint8_t byte;
        uint32_t flags;
    };
    // Any nonzero byte must become exactly 1. Copying the byte would give 7 for the second row,
    // and masking its low bit would give 0 for 0x80.
    for (const row& r : {row{0, 0}, row{7, 1}, row{1, 1}, row{0x80, 1}}) {
        chunk_builder record;
        // In this layout the byte, fvf and count sit between the strings, and there is no cshader
        // or gamemtl. Both end up as "default", even though the skeletal constructor sets gamemtl
        // to "default_object".
        record.str("old_S").str("models\\model").u8(r.byte).u32(0x112).u32(0).str("act\\act_arm").str("Texture");
        xr_surface s(true);
        ASSERT_TRUE(load_record(s, record.bytes(), form::first)) << int(r.byte);
        EXPECT_EQ(s.flags(), r.flags) << int(r.byte);
        EXPECT_EQ(s.name(), "old_S");
        EXPECT_EQ(s.eshader(), "models\\model");
        EXPECT_EQ(s.cshader(), "default");
        EXPECT_EQ(s.gamemtl(), "default");
        EXPECT_EQ(s.texture(), "act\\act_arm");
        EXPECT_EQ(s.vmap(), "Texture");
        EXPECT_EQ(s.fvf(), 0x112u);
    }
}

TEST(surface, further_count_above_one_fails)
{
    stderr_capture quiet;
    chunk_builder current, second, first;
    current.str("a").str("b").str("c").str("d").str("e").str("f").u32(0).u32(274).u32(2);
    second.str("a").str("b").str("c").str("e").str("f").u32(0).u32(274).u32(2);
    // The count of 2 stands before the last two strings here, not at the end as in the other two
    // records.
    first.str("a").str("b").u8(0).u32(274).u32(2).str("e").str("f");
    xr_surface s;
    EXPECT_FALSE(load_record(s, current.bytes(), form::current));
    EXPECT_FALSE(load_record(s, second.bytes(), form::second));
    EXPECT_FALSE(load_record(s, first.bytes(), form::first));
    EXPECT_NE(quiet.text().find("[bug] assertion failed"), std::string::npos);
}

TEST(surface, record_cut_anywhere_fails)
{
    stderr_capture quiet;
    chunk_builder record;
    record.str("name").str("e").str("c").str("m").str("t").str("v").u32(0).u32(274).u32(1);
    const std::vector<uint8_t>& whole = record.bytes();
    // Runs from the empty buffer to one byte short of the whole, so the last cut leaves the final
    // count incomplete.
    for (size_t n = 0; n != whole.size(); ++n) {
        // A buffer of exactly the cut size, so the sanitizer sees any read past it.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(n));
        xr_surface s;
        EXPECT_FALSE(load_record(s, cut, form::current)) << n;
    }
}

}  // namespace
}  // namespace brakka
