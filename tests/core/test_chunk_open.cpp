// The one checked way to open a chunk, and the "bad file" line that a failed load prints: the
// chunk path from the top level, the byte offset in the file and the reason in words.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "stderr_capture.h"
#include "xr_log.h"
#include "xr_reader.h"

namespace brakka {
namespace {

using bytes = std::vector<u8>;

struct load_result {
    bool ok;
    std::string log;
};

// Runs f inside a load scope, as a file-level load does, and keeps what it logged.
template <typename F> load_result run_load(F&& f)
{
    stderr_capture capture;
    bool ok = xr_guarded_load([&] {
        f();
        return true;
    });
    return {ok, capture.text()};
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The last line of a log.
std::string last_line(const std::string& log)
{
    std::string text = log;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

TEST(open_chunk, options)
{
    chunk_builder inner;
    inner.open(1).u32(7).close();
    chunk_builder b;
    b.open(1).u32(5).close();
    b.compressed_chunk(2, inner);
    b.open(3).header(9, 100).close();  // a level whose only chunk runs past it
    b.open(4).close();                 // empty
    b.open(1).u32(6).close();
    const bytes& file = b.bytes();

    struct row {
        const char* name;
        u32 id;
        unsigned options;
        bool loads;
        bool opens;
        const char* bug;  // the "[bug]" message of a failure
    } rows[] = {
        {"plain chunk", 1, chunk_plain, true, true, nullptr},
        {"compressed, allowed", 2, 0, true, true, nullptr},
        {"compressed, plain wanted", 2, chunk_plain, false, false, "assertion failed"},
        {"missing, optional", 8, chunk_plain, true, false, nullptr},
        {"missing, required", 8, chunk_required, false, false, "unexpected code path"},
        {"empty counts as missing", 4, chunk_required, false, false, "unexpected code path"},
        {"broken level, not asked", 3, 0, true, true, nullptr},
        {"broken level, asked", 3, chunk_level, false, false, "assertion failed"},
        {"whole level, asked", 2, chunk_level, true, true, nullptr},
    };
    for (const row& c : rows) {
        xr_reader r(file.data(), file.size());
        bool opened = false;
        load_result result = run_load([&] { opened = r.open_chunk(c.id, c.options) != nullptr; });
        EXPECT_EQ(result.ok, c.loads) << c.name;
        EXPECT_EQ(opened, c.opens) << c.name;
        if (c.bug)
            EXPECT_NE(result.log.find(std::string("[bug] ") + c.bug), std::string::npos) << c.name;
        else
            EXPECT_EQ(result.log, "") << c.name;
    }
}

TEST(open_chunk, a_requirement_names_the_caller)
{
    chunk_builder b;
    b.open(1).u8(0).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    load_result missing = run_load([&] { r.open_chunk(2, chunk_required); });
    load_result broken = run_load([&] { r.open_chunk(1, chunk_level); });
    EXPECT_NE(missing.log.find("[bug] unexpected code path at tests/core/test_chunk_open.cpp:"), std::string::npos)
        << missing.log;
    EXPECT_NE(broken.log.find("[bug] assertion failed at tests/core/test_chunk_open.cpp:"), std::string::npos)
        << broken.log;
}

TEST(open_chunk, bounded_to_the_payload)
{
    chunk_builder b;
    b.open(1).u16(3).close();
    b.open(2).u32(0xdeadbeef).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    std::unique_ptr<xr_reader> s = r.open_chunk(1, chunk_plain);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 2u);
    EXPECT_EQ(s->data(), file.data() + 8);
    EXPECT_EQ(r.pointer(), file.data() + 8);  // the parent stays at the payload
    EXPECT_FALSE(run_load([&] { s->r_u32(); }).ok);
}

TEST(open_chunk, next_searches_behind_the_last_chunk_found)
{
    chunk_builder b;
    b.open(2).str("first").close();
    b.open(3).u8(0).close();
    b.open(2).str("second").close();
    b.open(2).str("third").close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());

    // A fresh reader searches from its start.
    std::unique_ptr<xr_reader> s = r.open_chunk(2, chunk_next);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->read_string(), "first");
    ASSERT_TRUE(r.open_chunk(3));
    s = r.open_chunk(2, chunk_next);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->read_string(), "second");
    s = r.open_chunk(2, chunk_next);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->read_string(), "third");
    EXPECT_FALSE(r.open_chunk(2, chunk_next));
    // A search from the start still finds the first.
    s = r.open_chunk(2);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->read_string(), "first");
}

TEST(open_chunk, is_chunk_level)
{
    struct row {
        const char* name;
        bytes data;
    };
    chunk_builder whole;
    whole.open(1).u8(1).close().open(2).close();
    chunk_builder cut;
    cut.open(1).u8(1).close().header(2, 4).u8(0);
    chunk_builder tail;
    tail.open(1).u8(1).close().u8(0).u8(0);
    chunk_builder longest_tail;
    longest_tail.open(1).u8(1).close().u32(0).u16(0).u8(0);
    chunk_builder nonzero_tail;
    nonzero_tail.open(1).u8(1).close().u8(0).u8(0).u8(1);
    chunk_builder zero_tail_after_a_cut;
    zero_tail_after_a_cut.open(1).u8(1).close().header(2, 4).u8(0);
    bytes only_padding(7, 0);
    struct expectation {
        bool whole;   // a level of whole chunks
        bool padded;  // the same, or followed by zero padding shorter than a header
    };
    const row rows[] = {
        {"whole", whole.bytes()},
        {"empty", {}},
        {"payload past the end", cut.bytes()},
        {"bytes too few for a header", tail.bytes()},
        {"seven zero bytes behind the last chunk", longest_tail.bytes()},
        {"a nonzero byte behind the last chunk", nonzero_tail.bytes()},
        {"zero bytes in a payload past the end", zero_tail_after_a_cut.bytes()},
        {"padding alone", only_padding},
    };
    const expectation expected[] = {{true, true},  {true, true},   {false, false}, {false, true},
                                    {false, true}, {false, false}, {false, false}, {false, true}};
    for (size_t i = 0; i != std::size(rows); ++i) {
        xr_reader r(rows[i].data.data(), rows[i].data.size());
        EXPECT_EQ(r.is_chunk_level(), expected[i].whole) << rows[i].name;
        EXPECT_EQ(run_load([&] { r.check_chunk_level(); }).ok, expected[i].whole) << rows[i].name;
        EXPECT_EQ(run_load([&] { r.check_chunk_level(chunk_padded); }).ok, expected[i].padded) << rows[i].name;
        // The same through open_chunk, on the level as a chunk's payload.
        const bytes file = chunk_builder().chunk(9, rows[i].data).bytes();
        xr_reader top(file.data(), file.size());
        EXPECT_EQ(run_load([&] { top.open_chunk(9, chunk_level | chunk_padded); }).ok, expected[i].padded)
            << rows[i].name;
    }
}

TEST(read_chunk_value, refuses_a_compressed_chunk)
{
    const u8 payload[4] = {1, 2, 3, 4};
    chunk_builder b;
    b.compressed_chunk(1, payload, sizeof payload);
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    u32 value = 0;
    load_result result = run_load([&] { r.read_chunk_value(1, value); });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(last_line(result.log),
              "bad file: at offset 8: chunk 0x0001 is stored compressed where plain data is read");
}

// A file of the editable-object shape: 0x7777 > 0x0921 > 0 (a numbered bone) > 0x0002.
chunk_builder bone_file(const std::string& name_bytes)
{
    chunk_builder b;
    b.open(0x7777);
    b.open(0x0900).u16(16).close();
    b.open(0x0921);
    b.open(0);
    b.open(0x0001).u16(2).close();
    b.open(0x0002).text(name_bytes).close();
    b.close();
    b.close();
    b.close();
    return b;
}

TEST(bad_file_line, names_the_chunk_path_and_the_file_offset)
{
    chunk_builder b = bone_file("abc");  // no terminating zero
    const bytes& file = b.bytes();
    // 0x7777 header 8, 0x0900 chunk 10, 0x0921 header 8, bone 0 header 8, 0x0001 chunk 10,
    // 0x0002 header 8, then the three name bytes.
    const size_t name_at = 8 + 10 + 8 + 8 + 10 + 8;
    xr_reader r(file.data(), file.size());
    load_result result = run_load([&] {
        std::unique_ptr<xr_reader> object = r.open_chunk(0x7777);
        std::unique_ptr<xr_reader> bones = object->open_chunk(0x0921, chunk_level);
        std::vector<std::unique_ptr<int>> loaded;
        bones->read_chunks(
            loaded, [] { return std::make_unique<int>(); },
            [](int&, xr_reader& bone) {
                std::unique_ptr<xr_reader> def = bone.open_chunk(0x0002, chunk_plain | chunk_required);
                def->read_string();
                def->skip_string();  // unterminated: runs past the chunk
            });
    });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(count_of(result.log, "[bug] "), 1u) << result.log;
    EXPECT_EQ(count_of(result.log, "bad file: "), 1u) << result.log;
    // The reason comes after the check's own line.
    EXPECT_LT(result.log.find("[bug] assertion failed at "), result.log.find("bad file: "));
    EXPECT_EQ(last_line(result.log), "bad file: chunk 0x7777 > 0x0921 > 0 > 0x0002 at offset " +
                                         std::to_string(name_at + 3) + ": string runs past the chunk");
}

TEST(bad_file_line, reasons_of_the_reader)
{
    chunk_builder b;
    b.open(5).u16(1).u32(1000).close();
    const bytes& file = b.bytes();
    struct row {
        const char* name;
        void (*read)(xr_reader&);
        const char* line;
    } rows[] = {
        {"short read",
         [](xr_reader& s) {
             s.r_u16();
             s.r_u32();
             s.r_u32();
         },
         "bad file: chunk 0x0005 at offset 14: 4 bytes wanted where the chunk has 0 left"},
        {"count past the chunk",
         [](xr_reader& s) {
             s.r_u16();
             std::vector<u32> values;
             s.read_array(s.r_u32(), values);
         },
         "bad file: chunk 0x0005 at offset 14: a count of 1000 runs past the chunk"},
        {"string at the end",
         [](xr_reader& s) {
             s.advance(6);
             s.read_string();
         },
         "bad file: chunk 0x0005 at offset 14: string runs past the chunk"},
        {"seek past the end", [](xr_reader& s) { s.seek(7); },
         "bad file: chunk 0x0005 at offset 8: offset 7 lies past the chunk of 6 bytes"},
        {"a loader's own check", [](xr_reader& s) { check(s.r_u16() == 2, "version %u", 1u); },
         "bad file: chunk 0x0005 at offset 10: version 1"},
        {"a loader's check without words", [](xr_reader& s) { check(s.r_u16() == 2); },
         "bad file: chunk 0x0005 at offset 10: a value that this format does not allow"},
        {"a missing chunk", [](xr_reader& s) { s.open_chunk(1, chunk_required); },
         "bad file: chunk 0x0005 at offset 8: chunk 0x0001 is missing"},
    };
    for (const row& c : rows) {
        xr_reader r(file.data(), file.size());
        load_result result = run_load([&] { c.read(*r.open_chunk(5)); });
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(count_of(result.log, "bad file: "), 1u) << c.name << "\n" << result.log;
        EXPECT_EQ(last_line(result.log), c.line) << c.name;
    }
}

TEST(bad_file_line, the_top_level_and_unpacked_chunks)
{
    const u8 top[3] = {1, 2, 3};
    xr_reader r(top, sizeof top);
    load_result result = run_load([&] { r.r_u32(); });
    EXPECT_EQ(last_line(result.log), "bad file: at offset 0: 4 bytes wanted where the file has 3 left");

    chunk_builder inner;
    inner.open(0x10).u8(1).close();
    chunk_builder b;
    b.open(1).u8(0).close();
    b.compressed_chunk(0x0910, inner);
    const bytes& file = b.bytes();
    xr_reader packed(file.data(), file.size());
    result = run_load([&] { packed.open_chunk(0x0910)->open_chunk(0x10)->r_u16(); });
    EXPECT_EQ(last_line(result.log), "bad file: chunk 0x0910 > 0x0010 at offset 8 of the unpacked "
                                     "chunk 0x0910: 2 bytes wanted where the chunk has 1 left");
}

TEST(bad_file_line, a_thrown_error_and_a_sound_load)
{
    chunk_builder b;
    b.open(5).u16(1).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    load_result thrown = run_load([&] {
        std::unique_ptr<xr_reader> s = r.open_chunk(5);
        s->r_u16();
        log_message("the motion names a bone that the model lacks");
        throw xr_error();
    });
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(last_line(thrown.log),
              "bad file: chunk 0x0005 at offset 10: the data cannot be used (the line above says why)");

    // A sound load prints nothing, and a failure leaves nothing behind for the next load.
    load_result sound = run_load([&] { r.open_chunk(5)->r_u16(); });
    EXPECT_TRUE(sound.ok);
    EXPECT_EQ(sound.log, "");
}

TEST(bad_file_line, none_without_a_chunked_file)
{
    // A check of a load that reads no chunks (a text file, say) has no place to show.
    load_result text = run_load([] { check(false); });
    EXPECT_FALSE(text.ok);
    EXPECT_EQ(count_of(text.log, "[bug] "), 1u) << text.log;
    EXPECT_EQ(count_of(text.log, "bad file: "), 0u) << text.log;
}

TEST(bad_file_line, a_load_inside_a_load_has_only_its_own_place)
{
    // A text file read while a model is read (as an old model's motion list is): its failure
    // is not placed in the model, and the model's own failure still is.
    chunk_builder b;
    b.open(5).u16(1).close();
    const bytes& file = b.bytes();
    xr_reader r(file.data(), file.size());
    std::string inner_log;
    load_result outer = run_load([&] {
        std::unique_ptr<xr_reader> s = r.open_chunk(5);
        load_result inner = run_load([] { check(false, "a bad line in the text"); });
        EXPECT_FALSE(inner.ok);
        inner_log = inner.log;
        check(s->r_u16() == 2, "version %u", 1u);
    });
    EXPECT_EQ(count_of(inner_log, "bad file: "), 0u) << inner_log;
    EXPECT_FALSE(outer.ok);
    EXPECT_EQ(last_line(outer.log), "bad file: chunk 0x0005 at offset 10: version 1");
}

// The checks are functions: a name of theirs used for something else (a validator's member, as
// the command line's library has) still compiles after this header.
struct validator {
    int check(int value) const { return value + 1; }
};

TEST(checks, name_the_file_and_the_line_they_are_written_on)
{
    const std::string here = "at tests/core/test_chunk_open.cpp:";
    auto at_line = [&](unsigned line) { return here + std::to_string(line) + "\n"; };
    EXPECT_EQ(validator().check(1), 2);
    // Words and arguments on lines of their own still give the line where the check starts.
    // clang-format off
    const unsigned lines[] = {__LINE__ + 1, __LINE__ + 5, __LINE__ + 6, __LINE__ + 7};
    load_result plain = run_load([] { check(1 + 1 == 3); });
    load_result worded = run_load([] { check(false,
                                             "words %u",
                                             7u); });
    load_result unexpected = run_load([] { unexpected_path(); });
    load_result unimplemented = run_load([] { unimplemented_path("the form %s", "seven"); });
    load_result unexpected_words = run_load([] { unexpected_path("a path %d", -1); });
    // clang-format on
    EXPECT_NE(plain.log.find("[bug] assertion failed " + at_line(lines[0])), std::string::npos) << plain.log;
    EXPECT_NE(worded.log.find("[bug] assertion failed " + at_line(lines[0] + 1)), std::string::npos) << worded.log;
    EXPECT_NE(unexpected.log.find("[bug] unexpected code path " + at_line(lines[1])), std::string::npos)
        << unexpected.log;
    EXPECT_NE(unimplemented.log.find("[bug] unimplemented code path " + at_line(lines[2])), std::string::npos)
        << unimplemented.log;
    EXPECT_NE(unexpected_words.log.find("[bug] unexpected code path " + at_line(lines[3])), std::string::npos)
        << unexpected_words.log;
    EXPECT_FALSE(plain.ok || worded.ok || unexpected.ok || unimplemented.ok || unexpected_words.ok);
}

// The words of a check are matched against their arguments while compiling.
template <typename... Args> constexpr bool fits(const char* format)
{
    return words_fit(
        format, std::array<check_words_detail::argument, sizeof...(Args)>{check_words_detail::argument_of<Args>()...});
}
static_assert(fits<>("no conversions, 100%% sure"));
static_assert(fits<unsigned, int, u16, bool, char>("%u %d %x %hu %c"));
static_assert(fits<size_t, const char*, char[4], double, float, const void*>("%zu %s %s %.3f %g %p"));
static_assert(!fits<int, const char*, u64>("%-*.*s %llu"));  // a star takes an int
static_assert(fits<int, int, const char*, unsigned long long>("%-*.*s %llu"));
static_assert(fits<u32, s32>("0x%08x%+5d"));
static_assert(!fits<size_t>("%u"));  // the size does not fit
static_assert(!fits<u32>("%zu"));    // nor here
static_assert(!fits<u32>("%s"));     // a number for a string
static_assert(!fits<const char*>("%d"));
static_assert(!fits<u32, u32>("%u"));    // one argument too many
static_assert(!fits<u32>("%u %u"));      // one too few
static_assert(!fits<int*>("%n"));        // never
static_assert(!fits<u32>("%y"));         // unknown
static_assert(!fits<u32>("ends in %"));  // unfinished
static_assert(!fits<std::string>("%s"));

TEST(checks, a_passing_check_evaluates_its_condition_once_and_logs_nothing)
{
    int evaluated = 0;
    load_result r = run_load([&] {
        check(++evaluated == 1);
        check(++evaluated == 2, "words %d", evaluated);
    });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(evaluated, 2);
    EXPECT_EQ(r.log, "");
}

}  // namespace
}  // namespace brakka
