/*
 * Decodes an LZHUF payload: a 32-bit unpacked size, then a bit stream of Huffman symbols that are
 * literals or match lengths, each length followed by a position. The decoder class holds the bit
 * cursor and the adaptive tree, while lzhuf_reference_decode holds the ring and the output. Every
 * decoded symbol changes the tree, so symbols must be read strictly in stream order. The result is
 * ok only if exactly the stated size came out.
 */
#include "lzhuf_reference.h"

#include <algorithm>

namespace brakka {

namespace {

constexpr unsigned N = 4096;
constexpr unsigned F = 60;
constexpr unsigned THRESHOLD = 2;
// 256 literals and 58 match lengths (3 to 60) make 314 symbols, so the tree has T = 627 nodes and
// its root R is 626.
constexpr unsigned N_CHAR = 256 - THRESHOLD + F;
constexpr unsigned T = N_CHAR * 2 - 1;
constexpr unsigned R = T - 1;
// Must equal the limit the stream was compressed with, or the two trees are rebuilt at different
// symbols and drift apart.
constexpr unsigned MAX_FREQ = 0x4000;
constexpr size_t BITS_PAST_END = 16;

// Position-code tables for the next eight bits of the stream. Upper position 0 has a 3-bit
// code, 1-3 have 4 bits, 4-11 have 5, 12-23 have 6, 24-47 have 7 and 48-63 have 8; the codes
// are consecutive, so value v owns the 2^(8 - length) table entries starting with its code.
struct position_tables {
    uint8_t code[256];
    uint8_t length[256];
    position_tables() : code(), length()
    {
        unsigned entry = 0;
        for (unsigned v = 0; v != 64; ++v) {
            // Value 0 fills entries 0 to 31, value 1 entries 32 to 47, and so on; the 64 runs fill
            // the 256 entries exactly.
            unsigned bits = v < 1 ? 3 : v < 4 ? 4 : v < 12 ? 5 : v < 24 ? 6 : v < 48 ? 7 : 8;
            for (unsigned k = 0; k != 1u << (8 - bits); ++k, ++entry) {
                code[entry] = uint8_t(v);
                length[entry] = uint8_t(bits);
            }
        }
    }
};

class decoder {
public:
    decoder(const uint8_t* bits, size_t bytes) : m_in(bits), m_bytes(bytes) { start_huff(); }

    // Past the last byte this gives zeros without touching the input, but m_next still advances,
    // which is how past_the_end notices.
    unsigned bit()
    {
        unsigned b = 0;
        if (m_next < m_bytes * 8)
            b = (m_in[m_next >> 3] >> (7 - (m_next & 7))) & 1;
        ++m_next;
        return b;
    }

    bool past_the_end() const { return m_next > m_bytes * 8 + BITS_PAST_END; }

    unsigned decode_char()
    {
        // Siblings are neighbours, so adding the bit to the first child's index picks the branch.
        // Values from T up are leaves, T plus the symbol.
        unsigned c = m_son[R];
        while (c < T)
            c = m_son[c + bit()];
        c -= T;
        update(c);
        return c;
    }

    unsigned decode_position()
    {
        static const position_tables tables;
        unsigned i = 0;
        // Eight bits cover the longest code; with a shorter one, the rest already belong to the
        // low six bits. A 3-bit code leaves 5 of them read and 1 to go, hence length - 2 more.
        for (int k = 0; k != 8; ++k)
            i = (i << 1) | bit();
        unsigned upper = tables.code[i];
        for (unsigned k = tables.length[i] - 2u; k != 0; --k)
            i = (i << 1) | bit();
        return (upper << 6) | (i & 0x3F);
    }

private:
    void start_huff()
    {
        for (unsigned i = 0; i != N_CHAR; ++i) {
            m_freq[i] = 1;
            m_son[i] = i + T;
            m_prnt[i + T] = i;
        }
        unsigned i = 0;
        for (unsigned j = N_CHAR; j <= R; ++j, i += 2) {
            m_freq[j] = m_freq[i] + m_freq[i + 1];
            m_son[j] = i;
            m_prnt[i] = j;
            m_prnt[i + 1] = j;
        }
        // Sentinels: no frequency exceeds 0xFFFF, so the scans in update stop at the root, and
        // parent 0 ends its climb.
        m_freq[T] = 0xFFFF;
        m_prnt[R] = 0;
    }

    // Halves every leaf frequency (rounding up) and builds the internal nodes again.
    void reconst()
    {
        // Packs the leaves at the front in place; j never passes i, so no unread node is
        // overwritten. Halving keeps their order sorted.
        unsigned j = 0;
        for (unsigned i = 0; i != T; ++i) {
            if (m_son[i] >= T) {
                m_freq[j] = (m_freq[i] + 1) / 2;
                m_son[j] = m_son[i];
                ++j;
            }
        }
        unsigned i = 0;
        for (j = N_CHAR; j != T; ++j, i += 2) {
            unsigned f = m_freq[i] + m_freq[i + 1];
            unsigned k = j;
            // Needs no lower bound: f is at least m_freq[i + 1], so the scan stops above the pair
            // being joined.
            while (f < m_freq[k - 1])
                --k;
            for (unsigned m = j; m != k; --m) {
                m_freq[m] = m_freq[m - 1];
                m_son[m] = m_son[m - 1];
            }
            m_freq[k] = f;
            m_son[k] = i;
        }
        for (i = 0; i != T; ++i) {
            unsigned k = m_son[i];
            m_prnt[k] = i;
            if (k < T)
                m_prnt[k + 1] = i;
        }
    }

    void update(unsigned c)
    {
        // Rebuilding comes before counting, so the root never goes above MAX_FREQ.
        if (m_freq[R] == MAX_FREQ)
            reconst();
        c = m_prnt[c + T];
        do {
            unsigned k = ++m_freq[c];
            unsigned l = c + 1;
            if (k > m_freq[l]) {
                // Nodes must stay sorted by frequency, so the raised node trades places with the
                // last one below its new count. In a fresh tree, symbol 0 rises to 2 and swaps
                // with node 313, the last leaf still at 1.
                while (k > m_freq[l + 1])
                    ++l;
                m_freq[c] = m_freq[l];
                m_freq[l] = k;

                unsigned i = m_son[c];
                m_prnt[i] = l;
                if (i < T)
                    m_prnt[i + 1] = l;
                unsigned j = m_son[l];
                m_son[l] = i;
                m_prnt[j] = c;
                if (j < T)
                    m_prnt[j + 1] = c;
                m_son[c] = j;
                // The climb goes on from the new place, whose parent is the one that must be
                // counted.
                c = l;
            }
            c = m_prnt[c];
        } while (c != 0);
    }

    const uint8_t* m_in;
    size_t m_bytes;
    size_t m_next = 0;  // index of the next bit
    unsigned m_freq[T + 1];
    unsigned m_prnt[T + N_CHAR];
    unsigned m_son[T];
};

}  // namespace

lzhuf_reference_result lzhuf_reference_decode(const void* payload, size_t size)
{
    lzhuf_reference_result result;
    if (size < 4)
        return result;
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    const size_t unpacked = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;

    uint8_t ring[N];
    // The ring starts as spaces up to the first write position, so a match may point before the
    // first output byte.
    for (unsigned i = 0; i != N; ++i)
        ring[i] = i < N - F ? ' ' : 0;
    unsigned r = N - F;

    decoder d(p + 4, size - 4);
    std::vector<uint8_t>& out = result.bytes;
    // Each symbol takes at least one bit and gives at most F bytes: room for all a stream can
    // give, so that growing the vector does not count against this decoder's speed.
    out.reserve(std::min<size_t>(unpacked, ((size - 4) * 8 + BITS_PAST_END) * F));
    while (out.size() < unpacked) {
        unsigned c = d.decode_char();
        if (c < 256) {
            out.push_back(uint8_t(c));
            ring[r] = uint8_t(c);
            r = (r + 1) % N;
        } else {
            // Position 0 means the byte just written. Adding N first keeps the unsigned
            // subtraction from wrapping.
            unsigned s = (r + N - d.decode_position() - 1) % N;
            unsigned length = c - 253;
            // A match that would run over the stated size fails the decode; the bytes so far stay
            // in the result.
            if (length > unpacked - out.size())
                return result;
            // Byte by byte, because source and target may overlap: a match at position 0 repeats
            // the last byte length times.
            for (unsigned k = 0; k != length; ++k) {
                uint8_t b = ring[(s + k) % N];
                out.push_back(b);
                ring[r] = b;
                r = (r + 1) % N;
            }
        }
        // Ends a stream that is cut short, which would otherwise go on decoding zero bits until
        // the stated size was reached.
        if (d.past_the_end())
            return result;
    }
    result.ok = true;
    return result;
}

}  // namespace brakka
