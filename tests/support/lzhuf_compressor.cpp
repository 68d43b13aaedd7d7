#include "lzhuf_compressor.h"

#include <algorithm>
#include <cstring>

namespace brakka {

namespace {

constexpr unsigned N = 4096;
constexpr unsigned F = 60;
constexpr unsigned THRESHOLD = 2;
constexpr unsigned N_CHAR = 256 - THRESHOLD + F;
constexpr unsigned T = N_CHAR * 2 - 1;
constexpr unsigned R = T - 1;
constexpr unsigned SPACES = N - F;  // the ring bytes before the first output byte

// Code lengths of the upper six position bits, as the published encoder lists them. The codes
// are canonical: each is the previous one plus one, shifted to its length.
constexpr uint8_t p_len[64] = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

struct position_codes {
    uint8_t code[64];  // left-aligned in eight bits
    constexpr position_codes() : code()
    {
        unsigned next = 0;
        unsigned length = p_len[0];
        for (unsigned i = 0; i != 64; ++i) {
            next <<= p_len[i] - length;
            length = p_len[i];
            code[i] = uint8_t(next << (8 - length));
            ++next;
        }
    }
};
constexpr position_codes g_position;

class bit_writer {
public:
    explicit bit_writer(std::vector<uint8_t>& out) : m_out(out) {}
    void put(uint32_t bits, unsigned count)  // the low count bits, most significant first
    {
        for (unsigned i = count; i-- != 0;) {
            m_acc = uint8_t(m_acc << 1 | ((bits >> i) & 1));
            if (++m_fill == 8) {
                m_out.push_back(m_acc);
                m_fill = 0;
                m_acc = 0;
            }
        }
    }
    void flush()
    {
        if (m_fill != 0)
            m_out.push_back(uint8_t(m_acc << (8 - m_fill)));
        m_fill = 0;
        m_acc = 0;
    }

private:
    std::vector<uint8_t>& m_out;
    uint8_t m_acc = 0;
    unsigned m_fill = 0;
};

// The adaptive tree, kept in step with the decoder's: same start, same update, same rebuild.
class huffman_tree {
public:
    explicit huffman_tree(unsigned max_freq) : m_max_freq(max_freq)
    {
        for (unsigned i = 0; i != N_CHAR; ++i) {
            freq[i] = 1;
            son[i] = uint16_t(i + T);
            prnt[i + T] = uint16_t(i);
        }
        for (unsigned i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
            freq[j] = uint16_t(freq[i] + freq[i + 1]);
            son[j] = uint16_t(i);
            prnt[i] = prnt[i + 1] = uint16_t(j);
        }
        freq[T] = 0xFFFF;
        prnt[R] = 0;
    }

    void encode(unsigned c, bit_writer& out)
    {
        // Walk from the leaf to the root; an odd node is its parent's second child (bit 1).
        unsigned char path[T];
        unsigned depth = 0;
        unsigned k = prnt[c + T];
        do {
            path[depth++] = k & 1;
        } while ((k = prnt[k]) != R);
        while (depth != 0)
            out.put(path[--depth], 1);
        update(c);
    }

private:
    void rebuild()
    {
        unsigned j = 0;
        for (unsigned i = 0; i != T; ++i) {
            if (son[i] >= T) {
                freq[j] = uint16_t((freq[i] + 1) / 2);
                son[j] = son[i];
                ++j;
            }
        }
        for (unsigned i = 0, node = N_CHAR; node != T; i += 2, ++node) {
            unsigned f = unsigned(freq[i]) + freq[i + 1];
            unsigned k = node;
            // Shift the larger ones up by one and insert the sum at its sorted place.
            while (k > 0 && f < freq[k - 1]) {
                freq[k] = freq[k - 1];
                son[k] = son[k - 1];
                --k;
            }
            freq[k] = uint16_t(f);
            son[k] = uint16_t(i);
        }
        for (unsigned i = 0; i != T; ++i) {
            unsigned k = son[i];
            prnt[k] = uint16_t(i);
            if (k < T)
                prnt[k + 1] = uint16_t(i);
        }
    }

    void update(unsigned c)
    {
        if (freq[R] == m_max_freq)
            rebuild();
        // The leaf may sit at node 0, so test for the root's parent (0) only after a step.
        unsigned node = prnt[c + T];
        do {
            unsigned f = ++freq[node];
            if (f > freq[node + 1]) {
                unsigned l = node + 1;
                while (f > freq[l + 1])
                    ++l;
                // Swap the subtrees at node and l; l keeps the raised frequency.
                freq[node] = freq[l];
                freq[l] = uint16_t(f);
                unsigned a = son[node];
                unsigned b = son[l];
                son[l] = uint16_t(a);
                son[node] = uint16_t(b);
                prnt[a] = uint16_t(l);
                if (a < T)
                    prnt[a + 1] = uint16_t(l);
                prnt[b] = uint16_t(node);
                if (b < T)
                    prnt[b + 1] = uint16_t(node);
                node = l;
            }
            node = prnt[node];
        } while (node != 0);
    }

    unsigned m_max_freq;
    uint16_t freq[T + 1];
    uint16_t prnt[T + N_CHAR];
    uint16_t son[T];
};

// Longest earlier match within the ring, by hash chains over the ring's spaces plus the data.
class match_finder {
public:
    explicit match_finder(const std::vector<uint8_t>& text)
        : m_text(text), m_head(1u << 15, -1), m_prev(text.size(), -1)
    {
    }

    // Adds position i (its first three bytes) to the chains.
    void insert(size_t i)
    {
        if (i + 3 > m_text.size())
            return;
        unsigned h = hash(i);
        m_prev[i] = m_head[h];
        m_head[h] = long(i);
    }

    // Best match for position i: length (0 if under 3) and distance 1..N.
    unsigned find(size_t i, unsigned& distance) const
    {
        size_t limit = std::min<size_t>(F, m_text.size() - i);
        if (limit <= THRESHOLD)
            return 0;
        unsigned best = 0;
        int budget = 128;
        for (long j = m_head[hash(i)]; j >= 0 && budget-- > 0; j = m_prev[size_t(j)]) {
            size_t d = i - size_t(j);
            if (d > N)
                break;
            const uint8_t* a = m_text.data() + i;
            const uint8_t* b = m_text.data() + j;
            unsigned n = 0;
            while (n < limit && a[n] == b[n])
                ++n;
            if (n > best) {
                best = n;
                distance = unsigned(d);
                if (n == limit)
                    break;
            }
        }
        return best > THRESHOLD ? best : 0;
    }

private:
    unsigned hash(size_t i) const
    {
        const uint8_t* p = m_text.data() + i;
        return ((unsigned(p[0]) << 10) ^ (unsigned(p[1]) << 5) ^ p[2]) & ((1u << 15) - 1);
    }

    const std::vector<uint8_t>& m_text;
    std::vector<long> m_head;
    std::vector<long> m_prev;
};

}  // namespace

std::vector<uint8_t> lzhuf_compress(const void* data, size_t size, const lzhuf_options& options)
{
    std::vector<uint8_t> out;
    out.reserve(size / 2 + 16);
    uint32_t u = uint32_t(size);
    for (int i = 0; i != 4; ++i)
        out.push_back(uint8_t(u >> (8 * i)));
    if (size == 0)
        return out;

    std::vector<uint8_t> text(SPACES + size);
    std::memset(text.data(), ' ', SPACES);
    std::memcpy(text.data() + SPACES, data, size);

    bit_writer bits(out);
    huffman_tree tree(options.max_freq);
    match_finder finder(text);
    for (size_t i = 0; i != SPACES; ++i)
        finder.insert(i);

    size_t i = SPACES;
    while (i != text.size()) {
        unsigned distance = 0;
        unsigned length = options.matches ? finder.find(i, distance) : 0;
        if (length == 0) {
            tree.encode(text[i], bits);
            finder.insert(i);
            ++i;
            continue;
        }
        tree.encode(length + 253, bits);
        unsigned position = distance - 1;
        unsigned upper = position >> 6;
        bits.put(g_position.code[upper] >> (8 - p_len[upper]), p_len[upper]);
        bits.put(position & 0x3F, 6);
        for (unsigned k = 0; k != length; ++k)
            finder.insert(i + k);
        i += length;
    }
    bits.flush();
    return out;
}

}  // namespace brakka
