/*
 * Appends little-endian data to one growing byte vector and frames it into chunks. The wider
 * writers are built from the narrower ones down to single bytes, so the output does not depend on
 * the host's byte order. A chunk is framed either by open() and close(), which patch the size in
 * afterwards, or by header(), when the size is known up front. Each writer returns the builder, so
 * calls can be chained.
 */
#include "chunk_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lzhuf_compressor.h"

namespace brakka {

namespace {

// Does not return, and callers count on that: close() goes on to read m_open.back(), which needs a
// non-empty vector.
[[noreturn]] void misuse(const char* what)
{
    std::fprintf(stderr, "chunk_builder: %s\n", what);
    std::abort();
}

}  // namespace

chunk_builder& chunk_builder::open(uint32_t id)
{
    u32(id);
    // A placeholder for the size. The position saved next is just past it, so close() finds the
    // field in the four bytes before that position.
    u32(0);
    m_open.push_back(m_bytes.size());
    return *this;
}

chunk_builder& chunk_builder::close()
{
    if (m_open.empty())
        misuse("close() without open()");
    size_t start = m_open.back();
    m_open.pop_back();
    // Counts everything written since open(), headers of nested chunks included. For a first chunk
    // holding two u16, start is 8 and the buffer ends at 12, so 4 is written to bytes 4 to 7.
    uint32_t size = uint32_t(m_bytes.size() - start);
    for (int i = 0; i != 4; ++i)
        m_bytes[start - 4 + size_t(i)] = uint8_t(size >> (8 * i));
    return *this;
}

chunk_builder& chunk_builder::chunk(uint32_t id, const void* data, size_t size)
{
    return header(id, uint32_t(size)).raw(data, size);
}

chunk_builder& chunk_builder::chunk(uint32_t id, const std::vector<uint8_t>& payload)
{
    return chunk(id, payload.data(), payload.size());
}

chunk_builder& chunk_builder::chunk(uint32_t id, const chunk_builder& payload)
{
    // The payload builder must have closed its own chunks, since its bytes() aborts otherwise.
    return chunk(id, payload.bytes());
}

chunk_builder& chunk_builder::compressed_chunk(uint32_t id, const void* data, size_t size)
{
    // The size in the header is that of the compressed bytes; the unpacked size is not written
    // here.
    return chunk(id | 0x80000000u, lzhuf_compress(data, size));
}

chunk_builder& chunk_builder::compressed_chunk(uint32_t id, const std::vector<uint8_t>& payload)
{
    return compressed_chunk(id, payload.data(), payload.size());
}

chunk_builder& chunk_builder::compressed_chunk(uint32_t id, const chunk_builder& payload)
{
    return compressed_chunk(id, payload.bytes());
}

chunk_builder& chunk_builder::header(uint32_t id, uint32_t size)
{
    return u32(id).u32(size);
}

chunk_builder& chunk_builder::raw(const void* data, size_t size)
{
    // An empty vector may give a null data(), so nothing is touched for size 0.
    if (size != 0) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    return *this;
}

chunk_builder& chunk_builder::raw(const std::vector<uint8_t>& bytes)
{
    return raw(bytes.data(), bytes.size());
}

chunk_builder& chunk_builder::fill(size_t count, uint8_t value)
{
    m_bytes.insert(m_bytes.end(), count, value);
    return *this;
}

chunk_builder& chunk_builder::u8(uint8_t v)
{
    m_bytes.push_back(v);
    return *this;
}

chunk_builder& chunk_builder::u16(uint16_t v)
{
    // Low byte first: 0x1234 is written as 34 12.
    return u8(uint8_t(v)).u8(uint8_t(v >> 8));
}

chunk_builder& chunk_builder::u32(uint32_t v)
{
    return u16(uint16_t(v)).u16(uint16_t(v >> 16));
}

chunk_builder& chunk_builder::s8(int8_t v)
{
    return u8(uint8_t(v));
}

chunk_builder& chunk_builder::s16(int16_t v)
{
    return u16(uint16_t(v));
}

chunk_builder& chunk_builder::s32(int32_t v)
{
    return u32(uint32_t(v));
}

chunk_builder& chunk_builder::f32(float v)
{
    uint32_t bits;
    // Copies the bit pattern instead of converting the value: 1.0f becomes 0x3F800000, written as
    // 00 00 80 3F.
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

chunk_builder& chunk_builder::vec2(float x, float y)
{
    return f32(x).f32(y);
}

chunk_builder& chunk_builder::vec3(float x, float y, float z)
{
    return f32(x).f32(y).f32(z);
}

chunk_builder& chunk_builder::vec4(float x, float y, float z, float w)
{
    return f32(x).f32(y).f32(z).f32(w);
}

chunk_builder& chunk_builder::str(const std::string& s)
{
    return text(s).u8(0);
}

chunk_builder& chunk_builder::text(const std::string& s)
{
    return raw(s.data(), s.size());
}

const std::vector<uint8_t>& chunk_builder::bytes() const
{
    // An open chunk still has 0 in its size field, so the bytes would not be a finished file yet.
    if (!m_open.empty())
        misuse("bytes() with a chunk still open");
    return m_bytes;
}

}  // namespace brakka
