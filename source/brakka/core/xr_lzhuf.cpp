#include "xr_lzhuf.h"

#include <algorithm>
#include <bit>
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

// One decoder per stream. Besides the published state (ring, tree, bit buffer) it keeps a
// lookup table for the first tree levels and an index of frequency runs, both kept in step with
// the tree, so that the tree evolves exactly as the published update makes it.
class lzhuf_decoder {
public:
    void run(u8*& destination, size_t& destination_size, const u8* source, size_t source_size);

private:
    void start_huff();
    void reconst();
    // Raises the frequencies of node (the one whose son is the decoded leaf) and its ancestors.
    void update(unsigned node);
    void index_runs();
    void index_top();
    void forget_below(unsigned node);
    void index_below(unsigned node, unsigned depth, unsigned code);
    void swap_sons(unsigned c, unsigned l);
    unsigned decode_char();
    unsigned decode_position();

    // Tops the bit buffer up to at least 57 bits: whole bytes, eight at a time while the input
    // has them. Bits below the count may already hold the stream's next bits; or-ing the same
    // bits in again leaves them as they are.
    void refill()
    {
        if (m_end - m_in >= 8) {
            u64 word;
            std::memcpy(&word, m_in, 8);
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            m_bits |= word >> m_count;
            m_in += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count <= 56) {
            u64 byte = 0;
            if (m_in != m_end)
                byte = *m_in++;
            else
                m_zero_bits += 8;
            m_bits |= byte << (56 - m_count);
            m_count += 8;
        }
    }
    // The last node from `from` on whose frequency is f, given that the frequency at `from` is
    // f: the end of a run of equal frequencies. Four at a time, as lanes of a 64-bit word; the
    // sentinel and the padding after it end every run.
    unsigned run_end(unsigned from, unsigned f) const
    {
        const u64 lanes = u64(f) * 0x0001000100010001u;
        for (;;) {
            u64 word;
            std::memcpy(&word, &m_freq[from], 8);
            u64 differ = word ^ lanes;
            // The top bit of every lane that is not zero.
            u64 nonzero = (((differ & 0x7FFF7FFF7FFF7FFFu) + 0x7FFF7FFF7FFF7FFFu) | differ) & 0x8000800080008000u;
            if (nonzero != 0) {
                unsigned lane = std::endian::native == std::endian::little ? unsigned(std::countr_zero(nonzero)) / 16
                                                                           : unsigned(std::countl_zero(nonzero)) / 16;
                return from + lane - 1;
            }
            from += 4;
        }
    }

    // Missing bits read as zeros, but encoders flush their last partial byte: a stream that needs
    // more than a couple of bytes past its end was cut, and must not go on to make gigabytes of
    // garbage from zeros.
    void check_bits_past_the_end(size_t unpacked)
    {
        check(m_zero_bits <= m_count + zero_bit_slack, "packed data ends before its unpacked size of %zu", unpacked);
    }

    u8 m_ring[N + F - 1];
    u16 m_freq[T + 4];  // the sentinel 0xFFFF and three more for run_end
    u16 m_prnt[T + N_CHAR];
    u16 m_son[T];
    // Frequencies rise along the node order, so the nodes of one frequency form a run. For every
    // frequency below RUN_LIMIT that some node has, the last node of its run; the long runs are
    // those of the many small frequencies (random data), the rare longer ones are searched.
    // Entries of frequencies no node has are stale until a node reaches them. The two entries
    // past the limit take writes that are not needed.
    static constexpr unsigned RUN_LIMIT = 256;
    u16 m_last[RUN_LIMIT + 2];

    // The first levels of the tree decoded at once: for every value of the next LOOKUP_BITS
    // bits, the son reached after them, or the leaf reached on the way, and the bits the path
    // takes. m_top_depth and m_top_code say for every node within those levels how deep it is
    // (0: deeper, or not reached) and the path that leads to it; a swap of such a node rewrites
    // the entries below it and nothing else.
    static constexpr unsigned LOOKUP_BITS = 7;
    struct lookup_entry {
        u16 son;   // a leaf (T + symbol) or the node to go on from
        u8 bits;   // bits taken
        u16 node;  // the node whose son that is
    };
    lookup_entry m_lookup[1u << LOOKUP_BITS];
    u8 m_top_depth[T];
    u16 m_top_code[T];

    u64 m_bits = 0;        // left-aligned
    unsigned m_count = 0;  // valid bits in m_bits
    const u8* m_in = nullptr;
    const u8* m_end = nullptr;
    size_t m_zero_bits = 0;  // zero bits fed after the input ran out
    static constexpr size_t zero_bit_slack = 16;
    // Matches copy whole pieces; this much room must follow the match's start.
    static constexpr size_t copy_slack = 64;
    static_assert(copy_slack >= (F + 15) / 16 * 16);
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
    std::fill(std::begin(m_freq) + T, std::end(m_freq), u16(0xFFFF));
    m_prnt[R] = 0;
    index_top();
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
    index_top();
}

void lzhuf_decoder::index_top()
{
    index_runs();
    std::memset(m_top_depth, 0, sizeof m_top_depth);
    index_below(R, 0, 0);
}

// Clears the depth of the nodes below node, down to the lookup's last level.
void lzhuf_decoder::forget_below(unsigned node)
{
    unsigned s = m_son[node];
    if (s >= T)
        return;
    for (unsigned b = 0; b != 2; ++b) {
        if (m_top_depth[s + b] != 0) {
            m_top_depth[s + b] = 0;
            forget_below(s + b);
        }
    }
}

// Indexes the nodes below node (at depth, reached by the path code) and writes the entries of
// the paths through it.
void lzhuf_decoder::index_below(unsigned node, unsigned depth, unsigned code)
{
    unsigned s = m_son[node];
    if (s >= T || depth == LOOKUP_BITS) {
        unsigned shift = LOOKUP_BITS - depth;
        lookup_entry e{u16(s), u8(depth), u16(node)};
        std::fill_n(m_lookup + (code << shift), size_t(1) << shift, e);
        return;
    }
    for (unsigned b = 0; b != 2; ++b) {
        m_top_depth[s + b] = u8(depth + 1);
        m_top_code[s + b] = u16(code << 1 | b);
        index_below(s + b, depth + 1, code << 1 | b);
    }
}

// Exchanges the subtrees below nodes c and l, fixing the parent links and the lookup.
void lzhuf_decoder::swap_sons(unsigned c, unsigned l)
{
    bool top = (m_top_depth[c] | m_top_depth[l]) != 0;
    if (top) {
        forget_below(c);
        forget_below(l);
    }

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

    if (top) {
        if (m_top_depth[c] != 0)
            index_below(c, m_top_depth[c], m_top_code[c]);
        if (m_top_depth[l] != 0)
            index_below(l, m_top_depth[l], m_top_code[l]);
    }
}

void lzhuf_decoder::update(unsigned c)
{
    do {
        // The node's frequency f goes up by one. If the next node also has f, the order would
        // break: first the node swaps places with the last node of frequency f.
        unsigned f = m_freq[c];
        unsigned l = c;
        if (m_freq[c + 1] == f) {
            if (f < RUN_LIMIT) {
                l = m_last[f];
            } else {
                l = run_end(c + 1, f);
            }
            swap_sons(c, l);
        }
        m_freq[l] = u16(f + 1);
        if (f < RUN_LIMIT) {
            // Node l left the end of the run of f (now empty, or ending just before it) and
            // starts the run of f + 1, or joins it at its start.
            m_last[f] = u16(l - 1);
            m_last[m_freq[l + 1] != f + 1 ? f + 1 : RUN_LIMIT + 1] = u16(l);
        }
        c = m_prnt[l];
    } while (c != 0);
}

void lzhuf_decoder::index_runs()
{
    // Along the node order, the last node of a frequency writes its entry last.
    for (unsigned i = 0; i != T; ++i) {
        if (m_freq[i] < RUN_LIMIT)
            m_last[m_freq[i]] = u16(i);
    }
}

unsigned lzhuf_decoder::decode_char()
{
    // A path is rarely longer than 32 bits; a longer one refills on the way.
    if (m_count < 32)
        refill();
    const lookup_entry& e = m_lookup[m_bits >> (64 - LOOKUP_BITS)];
    u64 bits = m_bits << e.bits;
    unsigned count = m_count - e.bits;
    unsigned c = e.son;
    unsigned node = e.node;
    while (c < T) {
        if (count == 0) {
            m_bits = bits;
            m_count = count;
            refill();
            bits = m_bits;
            count = m_count;
        }
        node = c + unsigned(bits >> 63);
        c = m_son[node];
        bits <<= 1;
        --count;
    }
    m_bits = bits;
    m_count = count;
    // The symbol is decoded with the tree as it was; a rebuild then moves its leaf.
    if (m_freq[R] == MAX_FREQ) {
        reconst();
        node = m_prnt[c];
    }
    update(node);
    return c - T;
}

unsigned lzhuf_decoder::decode_position()
{
    // Eight bits select the code of the upper six position bits (3 to 8 bits long); the lower
    // six bits follow it.
    if (m_count < 14)
        refill();
    unsigned peek = unsigned(m_bits >> 50);
    unsigned i = peek >> 6;
    unsigned length = g_tables.d_len[i];
    m_bits <<= length + 6;
    m_count -= length + 6;
    return unsigned(g_tables.d_code[i]) << 6 | ((peek >> (8 - length)) & 0x3F);
}

void lzhuf_decoder::run(u8*& destination, size_t& destination_size, const u8* source, size_t source_size)
{
    check(source_size >= 4, "packed data too short to hold its unpacked size");
    const size_t unpacked =
        size_t(source[0]) | size_t(source[1]) << 8 | size_t(source[2]) << 16 | size_t(source[3]) << 24;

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
    // Until the output holds a whole window, matches may reach into the ring's initial bytes.
    while (count < unpacked && count < N) {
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
            check(length <= unpacked - count, "packed data runs past its unpacked size of %zu", unpacked);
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
        check_bits_past_the_end(unpacked);
    }
    // From here on the last N bytes of the output are the ring: matches copy from the output.
    while (count < unpacked) {
        unsigned c = decode_char();
        if (c < 256) {
            reserve(count + 1);
            out.get()[count++] = u8(c);
        } else {
            size_t distance = decode_position() + 1;
            unsigned length = c - 253;
            check(length <= unpacked - count, "packed data runs past its unpacked size of %zu", unpacked);
            reserve(count + length);
            u8* o = out.get() + count;
            const u8* from = o - distance;
            if (capacity - count < copy_slack) {
                // Near the end of the buffer: exactly the match.
                for (unsigned k = 0; k != length; ++k)
                    o[k] = from[k];
            } else if (distance >= 16) {
                // Whole 16-byte pieces, each from bytes already written; the bytes past the match
                // are written again by what follows.
                for (unsigned k = 0; k < length; k += 16)
                    std::memcpy(o + k, from + k, 16);
            } else if (distance == 1) {
                std::memset(o, *from, copy_slack);
            } else {
                // A short period: each byte repeats one written just before it.
                for (unsigned k = 0; k != length; ++k)
                    o[k] = from[k];
            }
            count += length;
        }
        check_bits_past_the_end(unpacked);
    }
    check(count == unpacked, "packed data does not unpack to its size of %zu", unpacked);
    destination = out.release();
    destination_size = unpacked;
}

}  // namespace

void xr_lzhuf::decompress(u8*& destination, size_t& destination_size, const u8* source, size_t source_size)
{
    // A decoder per call: threads decoding at once share nothing.
    auto decoder = std::make_unique<lzhuf_decoder>();
    decoder->run(destination, destination_size, source, source_size);
}

const xr_lzhuf_tables& xr_lzhuf::tables()
{
    return g_tables;
}

}  // namespace brakka
