#include "xr_lzhuf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "xr_log.h"

namespace brakka {

namespace {

constexpr unsigned N = xr_lzhuf::N;
constexpr unsigned F = xr_lzhuf::F;
constexpr unsigned N_CHAR = xr_lzhuf::N_CHAR;
constexpr unsigned T = xr_lzhuf::T;
constexpr unsigned R = xr_lzhuf::R;
constexpr unsigned MAX_FREQ = xr_lzhuf::MAX_FREQ;

// The position code is canonical: the upper-position values 0..63 get, in order, one code of
// 3 bits, three of 4, eight of 5, twelve of 6, twenty-four of 7 and sixteen of 8 bits. Each code
// covers the table entries that start with it, so both tables follow from these counts.
constexpr xr_lzhuf_tables make_tables()
{
    constexpr unsigned codes_per_length[] = {1, 3, 8, 12, 24, 16};
    xr_lzhuf_tables t{};
    unsigned index = 0;
    unsigned code = 0;
    for (unsigned length = 3; length <= 8; ++length) {
        for (unsigned k = 0; k != codes_per_length[length - 3]; ++k, ++code) {
            for (unsigned s = 0; s != 1u << (8 - length); ++s, ++index) {
                t.d_code[index] = u8(code);
                t.d_len[index] = u8(length);
            }
        }
    }
    return t;
}

constexpr xr_lzhuf_tables g_tables = make_tables();
static_assert(g_tables.d_code[255] == 63 && g_tables.d_len[255] == 8);

struct c_free {
    void operator()(u8* p) const { std::free(p); }
};

class lzhuf_decoder {
public:
    void run(u8*& destination, size_t& destination_size, const u8* source, size_t source_size);

private:
    void start_huff();
    void reconst();
    void update(unsigned c);
    unsigned decode_char();
    unsigned decode_position();

    void refill()
    {
        while (m_count <= 24) {
            u32 byte = 0;
            if (m_in != m_end)
                byte = *m_in++;
            else
                m_zero_bits += 8;
            m_bits |= byte << (24 - m_count);
            m_count += 8;
        }
    }
    unsigned get_bit()
    {
        if (m_count == 0)
            refill();
        unsigned bit = m_bits >> 31;
        m_bits <<= 1;
        --m_count;
        return bit;
    }
    unsigned get_byte()
    {
        if (m_count < 8)
            refill();
        unsigned byte = m_bits >> 24;
        m_bits <<= 8;
        m_count -= 8;
        return byte;
    }

    u8 m_ring[N + F - 1];
    u16 m_freq[T + 1];
    u16 m_prnt[T + N_CHAR];
    u16 m_son[T];

    u32 m_bits = 0;        // left-aligned
    unsigned m_count = 0;  // valid bits in m_bits
    const u8* m_in = nullptr;
    const u8* m_end = nullptr;
    size_t m_zero_bits = 0;  // zero bits fed after the input ran out
    static constexpr size_t zero_bit_slack = 16;
};

void lzhuf_decoder::start_huff()
{
    for (unsigned i = 0; i != N_CHAR; ++i) {
        m_freq[i] = 1;
        m_son[i] = u16(i + T);
        m_prnt[i + T] = u16(i);
    }
    for (unsigned i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
        m_freq[j] = u16(m_freq[i] + m_freq[i + 1]);
        m_son[j] = u16(i);
        m_prnt[i] = m_prnt[i + 1] = u16(j);
    }
    m_freq[T] = 0xFFFF;
    m_prnt[R] = 0;
}

void lzhuf_decoder::reconst()
{
    // Collect the leaves at the front, halving their frequencies (rounding up keeps them >= 1).
    unsigned j = 0;
    for (unsigned i = 0; i != T; ++i) {
        if (m_son[i] >= T) {
            m_freq[j] = u16((m_freq[i] + 1) / 2);
            m_son[j] = m_son[i];
            ++j;
        }
    }
    // Rebuild the internal nodes, inserting each sum at its place in the sorted order.
    for (unsigned i = 0, k, node = N_CHAR; node != T; i += 2, ++node) {
        unsigned f = unsigned(m_freq[i]) + m_freq[i + 1];
        m_freq[node] = u16(f);
        for (k = node - 1; f < m_freq[k]; --k) {
        }
        ++k;
        size_t moved = node - k;
        std::memmove(&m_freq[k + 1], &m_freq[k], moved * sizeof(u16));
        m_freq[k] = u16(f);
        std::memmove(&m_son[k + 1], &m_son[k], moved * sizeof(u16));
        m_son[k] = u16(i);
    }
    for (unsigned i = 0; i != T; ++i) {
        unsigned k = m_son[i];
        if (k >= T)
            m_prnt[k] = u16(i);
        else
            m_prnt[k] = m_prnt[k + 1] = u16(i);
    }
}

void lzhuf_decoder::update(unsigned c)
{
    if (m_freq[R] == MAX_FREQ)
        reconst();
    c = m_prnt[c + T];
    do {
        unsigned k = ++m_freq[c];
        // The order is broken: swap the node with the last one of smaller frequency.
        unsigned l = c + 1;
        if (k > m_freq[l]) {
            while (k > m_freq[++l]) {
            }
            --l;
            m_freq[c] = m_freq[l];
            m_freq[l] = u16(k);

            unsigned i = m_son[c];
            m_prnt[i] = u16(l);
            if (i < T)
                m_prnt[i + 1] = u16(l);

            unsigned j = m_son[l];
            m_son[l] = u16(i);

            m_prnt[j] = u16(c);
            if (j < T)
                m_prnt[j + 1] = u16(c);
            m_son[c] = u16(j);

            c = l;
        }
        c = m_prnt[c];
    } while (c != 0);
}

unsigned lzhuf_decoder::decode_char()
{
    unsigned c = m_son[R];
    while (c < T)
        c = m_son[c + get_bit()];
    c -= T;
    update(c);
    return c;
}

unsigned lzhuf_decoder::decode_position()
{
    unsigned i = get_byte();
    unsigned upper = unsigned(g_tables.d_code[i]) << 6;
    for (unsigned j = g_tables.d_len[i] - 2u; j != 0; --j)
        i = (i << 1) | get_bit();
    return upper | (i & 0x3F);
}

void lzhuf_decoder::run(u8*& destination, size_t& destination_size, const u8* source,
                        size_t source_size)
{
    check(source_size >= 4, "packed data too short to hold its unpacked size");
    const size_t unpacked = size_t(source[0]) | size_t(source[1]) << 8 | size_t(source[2]) << 16 |
                            size_t(source[3]) << 24;

    // The size comes from the file. Every symbol takes at least one bit and yields at most F
    // bytes, so the stream bounds what it can produce; start there and grow only if needed.
    const size_t stream_bytes = source_size - 4;
    size_t capacity = stream_bytes > unpacked / (8 * F) ? unpacked : stream_bytes * 8 * F;
    std::unique_ptr<u8, c_free> out(static_cast<u8*>(std::malloc(capacity ? capacity : 1)));
    check(out != nullptr);

    start_huff();
    std::memset(m_ring, ' ', N - F);
    std::memset(m_ring + (N - F), 0, sizeof m_ring - (N - F));
    m_bits = 0;
    m_count = 0;
    m_in = source + 4;
    m_end = source + source_size;
    m_zero_bits = 0;

    auto reserve = [&](size_t needed) {
        if (needed <= capacity)
            return;
        size_t grown = std::max(needed, std::min(unpacked, capacity * 2));
        u8* p = static_cast<u8*>(std::realloc(out.get(), grown));
        check(p != nullptr);
        out.release();
        out.reset(p);
        capacity = grown;
    };

    size_t count = 0;
    unsigned r = N - F;
    while (count < unpacked) {
        unsigned c = decode_char();
        if (c < 256) {
            reserve(count + 1);
            out.get()[count++] = u8(c);
            m_ring[r] = u8(c);
            r = (r + 1) & (N - 1);
        } else {
            unsigned s = (r - decode_position() - 1) & (N - 1);
            unsigned length = c - 253;
            // A match running past the announced size is a broken stream.
            check(length <= unpacked - count, "packed data runs past its unpacked size of %zu",
                  unpacked);
            reserve(count + length);
            u8* o = out.get() + count;
            for (unsigned k = 0; k != length; ++k) {
                u8 b = m_ring[(s + k) & (N - 1)];
                o[k] = b;
                m_ring[r] = b;
                r = (r + 1) & (N - 1);
            }
            count += length;
        }
        // Missing bits read as zeros, but encoders flush their last partial byte: a stream that
        // needs more than a couple of bytes past its end was cut, and must not go on to make
        // gigabytes of garbage from zeros.
        check(m_zero_bits <= m_count + zero_bit_slack,
              "packed data ends before its unpacked size of %zu", unpacked);
    }
    check(count == unpacked, "packed data does not unpack to its size of %zu", unpacked);
    destination = out.release();
    destination_size = unpacked;
}

lzhuf_decoder g_decoder;

}  // namespace

void xr_lzhuf::decompress(u8*& destination, size_t& destination_size, const u8* source,
                          size_t source_size)
{
    g_decoder.run(destination, destination_size, source, source_size);
}

const xr_lzhuf_tables& xr_lzhuf::tables() { return g_tables; }

}  // namespace brakka
