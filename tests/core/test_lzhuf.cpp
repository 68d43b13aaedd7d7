#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lzhuf_compressor.h"
#include "lzhuf_reference.h"
#include "stderr_capture.h"
#include "xr_log.h"
#include "xr_lzhuf.h"

namespace brakka {
namespace {

using bytes = std::vector<u8>;

// Unpacks a payload from a fresh allocation of exactly its size (so the sanitizer sees any
// read past it) inside a load scope; false when the load failed.
bool unpack(const bytes& payload, bytes& out)
{
    std::unique_ptr<u8[]> copy(new u8[payload.size() ? payload.size() : 1]);
    if (!payload.empty())
        std::memcpy(copy.get(), payload.data(), payload.size());
    out.clear();
    return xr_guarded_load([&] {
        u8* data = nullptr;
        size_t size = 0;
        xr_lzhuf::decompress(data, size, copy.get(), payload.size());
        out.assign(data, data + size);
        std::free(data);
        return true;
    });
}

void set_announced_size(bytes& payload, u32 size)
{
    for (int i = 0; i != 4; ++i)
        payload[size_t(i)] = u8(size >> (8 * i));
}

bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes b(n);
    for (u8& x : b)
        x = u8(rng());
    return b;
}

// Words and spaces with line breaks: long matches at short and long distances.
bytes text_like(size_t n, unsigned seed)
{
    static const char* const words[] = {"bone",    "motion", "vertex",  "surface",  "chunk",  "stalker",
                                        "pripyat", "zone",   "anomaly", "artefact", "shader", "\r\n"};
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 12];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(' ');
    }
    b.resize(n);
    return b;
}

// Binary records with slowly changing fields, random noise and long runs.
bytes mixed(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        switch (rng() % 3) {
        case 0: {
            bytes t = text_like(200 + rng() % 2000, rng());
            b.insert(b.end(), t.begin(), t.end());
            break;
        }
        case 1:
            for (u32 i = 0, count = rng() % 500; i != count; ++i) {
                u32 v = i * 3 + (rng() & 3);
                b.insert(b.end(), {u8(v), u8(v >> 8), 0, 0x3F});
            }
            break;
        default:
            b.insert(b.end(), 1 + rng() % 5000, u8(rng()));
            break;
        }
    }
    b.resize(n);
    return b;
}

// Short periods repeated: every match overlaps the bytes it produces.
bytes periodic(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        bytes period(1 + rng() % 12);
        for (u8& x : period)
            x = u8(rng());
        for (size_t k = 0, repeats = 5 + rng() % 400; k != repeats; ++k)
            b.insert(b.end(), period.begin(), period.end());
    }
    b.resize(n);
    return b;
}

// Long runs of zeros broken by a few other bytes.
bytes zero_runs(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        b.insert(b.end(), rng() % 50000, 0);
        b.push_back(u8(rng()));
    }
    b.resize(n);
    return b;
}

TEST(xr_lzhuf, tables_match_the_published_runs)
{
    const xr_lzhuf_tables& t = xr_lzhuf::tables();
    // First and last entry of every run of the published tables: {index, d_code, d_len}.
    const int expected[][3] = {
        {0x00, 0x00, 3}, {0x1F, 0x00, 3}, {0x20, 0x01, 4}, {0x2F, 0x01, 4}, {0x40, 0x03, 4},
        {0x4F, 0x03, 4}, {0x50, 0x04, 5}, {0x57, 0x04, 5}, {0x88, 0x0B, 5}, {0x8F, 0x0B, 5},
        {0x90, 0x0C, 6}, {0x93, 0x0C, 6}, {0xBC, 0x17, 6}, {0xBF, 0x17, 6}, {0xC0, 0x18, 7},
        {0xC1, 0x18, 7}, {0xEE, 0x2F, 7}, {0xEF, 0x2F, 7}, {0xF0, 0x30, 8}, {0xFF, 0x3F, 8},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(t.d_code[size_t(e[0])], e[1]) << "index " << e[0];
        EXPECT_EQ(t.d_len[size_t(e[0])], e[2]) << "index " << e[0];
    }
    // A prefix code: each value owns one aligned run of 2^(8 - length) entries, in order.
    size_t index = 0;
    for (unsigned code = 0; code != 64; ++code) {
        ASSERT_LT(index, 256u);
        unsigned length = t.d_len[index];
        ASSERT_GE(length, 3u);
        ASSERT_LE(length, 8u);
        size_t run = size_t(1) << (8 - length);
        EXPECT_EQ(index % run, 0u) << "code " << code;
        for (size_t k = 0; k != run; ++k) {
            EXPECT_EQ(t.d_code[index + k], code);
            EXPECT_EQ(t.d_len[index + k], length);
        }
        index += run;
    }
    EXPECT_EQ(index, 256u);
}

// Streams worked out by hand from the initial tree: with all frequencies 1, the parent of node
// x is 314 + x / 2, so the code of a symbol is the parity of each node on its path, root first.
TEST(xr_lzhuf, decodes_hand_made_streams)
{
    struct hand_case {
        const char* what;
        bytes payload;
        std::string expected;
    };
    const hand_case cases[] = {
        // 'A' = 65: code 111001101, then padding.
        {"one literal", {1, 0, 0, 0, 0xE6, 0x80}, "A"},
        // Length symbol 256 (3 bytes): code 10001100; position 0: byte 0x00 and one more bit.
        // Position 0 is the byte just before the start, inside the ring's initial spaces.
        {"match into the initial spaces", {3, 0, 0, 0, 0x8C, 0x00, 0x00}, "   "},
    };
    for (const hand_case& c : cases) {
        bytes out;
        ASSERT_TRUE(unpack(c.payload, out)) << c.what;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.what;
    }
}

TEST(xr_lzhuf, empty_output_reads_no_bits)
{
    bytes out{1};
    EXPECT_TRUE(unpack({0, 0, 0, 0}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(unpack({0, 0, 0, 0, 0xFF, 0xFF}, out));
    EXPECT_TRUE(out.empty());
}

TEST(xr_lzhuf, round_trips)
{
    struct round_trip {
        const char* what;
        bytes data;
    };
    std::vector<round_trip> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {0x42}});
    cases.push_back({"tiny", {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}});
    cases.push_back({"leading spaces", bytes(100, ' ')});
    cases.push_back({"one long run", bytes(1 << 20, 0xAA)});
    cases.push_back({"random", random_bytes(1 << 16, 1)});
    cases.push_back({"text", text_like(1 << 20, 2)});
    cases.push_back({"mixed, 1 MiB", mixed(1 << 20, 3)});
    // About a million symbols: the tree is rebuilt more than a hundred times.
    cases.push_back({"random, 1 MiB", random_bytes(1 << 20, 4)});
    for (const round_trip& c : cases) {
        bytes packed = lzhuf_compress(c.data);
        bytes out;
        ASSERT_TRUE(unpack(packed, out)) << c.what;
        EXPECT_TRUE(out == c.data) << c.what;
    }
}

// The library's decoder and the plain reference decoder agree on every stream the test
// compressor makes, from empty to 1 MiB, of every kind of data.
TEST(xr_lzhuf, agrees_with_the_reference_decoder)
{
    using maker = bytes (*)(size_t, unsigned);
    struct kind {
        const char* what;
        maker make;
    };
    const kind kinds[] = {
        {"random", random_bytes},          {"text", text_like},      {"mixed", mixed},
        {"overlapping matches", periodic}, {"zero runs", zero_runs},
    };
    std::mt19937 rng(9);
    for (unsigned round = 0; round != 6; ++round) {
        for (const kind& k : kinds) {
            // Sizes spread evenly over their logarithm, and both ends of the range.
            size_t size = round == 0   ? 0
                          : round == 1 ? size_t(1) << 20
                                       : size_t(std::exp2(20.0 * (rng() % 1000) / 1000.0));
            unsigned seed = unsigned(rng());
            bytes data = k.make(size, seed);
            bytes packed = lzhuf_compress(data);
            lzhuf_reference_result expected = lzhuf_reference_decode(packed.data(), packed.size());
            ASSERT_TRUE(expected.ok) << k.what << ", " << size << " bytes";
            ASSERT_TRUE(expected.bytes == data) << k.what << ", " << size << " bytes";
            bytes out;
            ASSERT_TRUE(unpack(packed, out)) << k.what << ", " << size << " bytes";
            EXPECT_TRUE(out == data) << k.what << ", " << size << " bytes, seed " << seed;
        }
    }
}

// On garbage too: both fail, or both give the same bytes.
TEST(xr_lzhuf, agrees_with_the_reference_decoder_on_garbage)
{
    stderr_capture quiet;
    std::mt19937 rng(10);
    for (unsigned round = 0; round != 300; ++round) {
        bytes garbage = random_bytes(4 + rng() % 3000, unsigned(rng()));
        set_announced_size(garbage, u32(rng() % 20000));
        lzhuf_reference_result expected = lzhuf_reference_decode(garbage.data(), garbage.size());
        bytes out;
        bool ok = unpack(garbage, out);
        ASSERT_EQ(ok, expected.ok) << "round " << round;
        if (ok) {
            EXPECT_TRUE(out == expected.bytes) << "round " << round;
        }
    }
    // Streams cut short, so that the zero bits past the end decide.
    bytes packed = lzhuf_compress(mixed(20000, 11));
    for (size_t n = packed.size() - 8; n != packed.size() + 1; ++n) {
        bytes cut(packed.begin(), packed.begin() + ptrdiff_t(n));
        lzhuf_reference_result expected = lzhuf_reference_decode(cut.data(), cut.size());
        bytes out;
        bool ok = unpack(cut, out);
        ASSERT_EQ(ok, expected.ok) << "cut at " << n;
        if (ok) {
            EXPECT_TRUE(out == expected.bytes) << "cut at " << n;
        }
    }
}

// Two threads decoding different streams at once get what each gets alone.
TEST(xr_lzhuf, threads_decode_at_once)
{
    const bytes packed[2] = {lzhuf_compress(text_like(1 << 19, 12)), lzhuf_compress(random_bytes(1 << 18, 13))};
    bytes alone[2];
    for (int t = 0; t != 2; ++t) {
        u8* data = nullptr;
        size_t size = 0;
        xr_lzhuf::decompress(data, size, packed[t].data(), packed[t].size());
        alone[t].assign(data, data + size);
        std::free(data);
    }
    bytes together[2][4];
    auto decode = [&](int t) {
        for (bytes& out : together[t]) {
            u8* data = nullptr;
            size_t size = 0;
            xr_lzhuf::decompress(data, size, packed[t].data(), packed[t].size());
            out.assign(data, data + size);
            std::free(data);
        }
    };
    std::thread first(decode, 0);
    std::thread second(decode, 1);
    first.join();
    second.join();
    for (int t = 0; t != 2; ++t) {
        for (const bytes& out : together[t]) {
            EXPECT_TRUE(out == alone[t]) << "thread " << t;
        }
    }
}

TEST(xr_lzhuf, test_compressor_uses_matches)
{
    // Otherwise the round trips would prove nothing about matches.
    EXPECT_LT(lzhuf_compress(bytes(1 << 20, 0xAA)).size(), 25000u);
    EXPECT_LT(lzhuf_compress(text_like(1 << 16, 5)).size(), (1u << 16) / 2);
}

TEST(xr_lzhuf, tree_is_rebuilt_at_0x4000)
{
    // The root starts at 314 (one per leaf) and gains one per symbol, so the rebuild comes
    // with the update after symbol 16384 - 314 = 16070 and first changes how symbol 16072 is
    // coded. A compressor with the published 0x8000 agrees with us only up to there.
    lzhuf_options published;
    published.max_freq = 0x8000;
    published.matches = false;
    bytes data = random_bytes(20000, 6);
    bytes out;

    bytes head(data.begin(), data.begin() + 16071);
    ASSERT_TRUE(unpack(lzhuf_compress(head, published), out));
    EXPECT_TRUE(out == head);

    bytes one_more(data.begin(), data.begin() + 16072);
    bool ok = unpack(lzhuf_compress(one_more, published), out);
    EXPECT_FALSE(ok && out == one_more);

    lzhuf_options ours;
    ours.matches = false;
    ASSERT_TRUE(unpack(lzhuf_compress(data, ours), out));
    EXPECT_TRUE(out == data);
}

TEST(xr_lzhuf, last_match_past_the_announced_size_fails_the_load)
{
    const std::string text = "abcdefghabcdefgh";  // eight literals, then one match of eight
    bytes packed = lzhuf_compress(text.data(), text.size());
    set_announced_size(packed, 12);
    stderr_capture log;
    bytes out;
    EXPECT_FALSE(unpack(packed, out));
    EXPECT_NE(log.text().find("[bug] assertion failed at "), std::string::npos);
}

TEST(xr_lzhuf, broken_stream_outside_a_load_is_a_bug)
{
    const std::string text = "abcdefghabcdefgh";
    bytes packed = lzhuf_compress(text.data(), text.size());
    set_announced_size(packed, 12);
    EXPECT_DEATH(
        {
            u8* data = nullptr;
            size_t size = 0;
            xr_lzhuf::decompress(data, size, packed.data(), packed.size());
        },
        "\\[bug\\] assertion failed");
}

TEST(xr_lzhuf, announced_size_beyond_the_stream_fails)
{
    bytes packed = lzhuf_compress(text_like(3000, 7));
    struct size_case {
        const char* what;
        u32 announced;
    };
    const size_case cases[] = {
        {"one byte more", 3001},
        {"4 GiB in a short stream", 0xFFFFFFFFu},
    };
    stderr_capture quiet;
    for (const size_case& c : cases) {
        set_announced_size(packed, c.announced);
        bytes out;
        EXPECT_FALSE(unpack(packed, out)) << c.what;
    }
    bytes tiny = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    bytes out;
    EXPECT_FALSE(unpack(tiny, out));
}

TEST(xr_lzhuf, every_cut_fails_cleanly)
{
    bytes packed = lzhuf_compress(mixed(5000, 8));
    stderr_capture quiet;
    bytes out;
    for (size_t n = 0; n != packed.size(); ++n) {
        bytes cut(packed.begin(), packed.begin() + ptrdiff_t(n));
        // Missing bits read as zeros: a stream cut within its last two bytes may still give
        // the announced size; one cut shorter must fail.
        if (n + 2 >= packed.size()) {
            if (unpack(cut, out)) {
                EXPECT_EQ(out.size(), 5000u);
            }
        } else {
            EXPECT_FALSE(unpack(cut, out)) << "cut at " << n;
        }
    }
    ASSERT_TRUE(unpack(packed, out));
}

TEST(xr_lzhuf, garbage_decodes_or_fails_cleanly)
{
    stderr_capture quiet;
    for (unsigned seed = 0; seed != 200; ++seed) {
        bytes garbage = random_bytes(4 + seed * 7, seed);
        set_announced_size(garbage, seed * 97);
        bytes out;
        if (unpack(garbage, out)) {
            EXPECT_EQ(out.size(), seed * 97u);
        }
    }
}

}  // namespace
}  // namespace brakka
