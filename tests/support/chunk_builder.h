// Builds chunked files in memory: the fixtures of the tests, the fuzz seeds and the benchmarks.
//
// A chunk is a u32 id word, a u32 payload size and the payload, all little-endian. open() starts
// a chunk whose size is filled in by the matching close(); chunks nest freely. Every write
// appends at the end, so the builder never needs to seek.
//
//     chunk_builder b;
//     b.open(0x0001).u16(4).u16(1).close();          // a plain chunk holding two u16
//     b.open(0x0002);                                // a container chunk ...
//     b.open(0).str("first").close();                // ... of numbered sub-chunks
//     b.open(1).str("second").close();
//     b.close();
//     b.compressed_chunk(0x0003, payload);           // LZHUF-packed, bit 31 of the id set
//     b.header(0x0004, 1000);                        // a bare header that lies about its size
//     std::vector<uint8_t> file = b.bytes();
//
// Misuse (close() without open(), bytes() with a chunk still open) aborts with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brakka {

class chunk_builder {
public:
    // Starts a chunk with this id word (written as given, so bit 31 may be set by hand).
    chunk_builder& open(uint32_t id);
    // Ends the innermost open chunk and writes its payload size.
    chunk_builder& close();

    // A whole chunk with this payload.
    chunk_builder& chunk(uint32_t id, const void* data, size_t size);
    chunk_builder& chunk(uint32_t id, const std::vector<uint8_t>& payload);
    chunk_builder& chunk(uint32_t id, const chunk_builder& payload);
    // A whole chunk whose payload is the LZHUF-compressed form of these bytes (test compressor);
    // the id word gets the compression flag.
    chunk_builder& compressed_chunk(uint32_t id, const void* data, size_t size);
    chunk_builder& compressed_chunk(uint32_t id, const std::vector<uint8_t>& payload);
    chunk_builder& compressed_chunk(uint32_t id, const chunk_builder& payload);
    // Only a header, with any size: for files whose framing is broken on purpose.
    chunk_builder& header(uint32_t id, uint32_t size);

    // Plain data, appended where the builder stands.
    chunk_builder& raw(const void* data, size_t size);
    chunk_builder& raw(const std::vector<uint8_t>& bytes);
    chunk_builder& fill(size_t count, uint8_t value);
    chunk_builder& u8(uint8_t v);
    chunk_builder& u16(uint16_t v);
    chunk_builder& u32(uint32_t v);
    chunk_builder& s8(int8_t v);
    chunk_builder& s16(int16_t v);
    chunk_builder& s32(int32_t v);
    chunk_builder& f32(float v);
    chunk_builder& vec2(float x, float y);
    chunk_builder& vec3(float x, float y, float z);
    chunk_builder& vec4(float x, float y, float z, float w);
    // The string's bytes and a zero byte.
    chunk_builder& str(const std::string& s);
    // The string's bytes only (text lines, unterminated strings).
    chunk_builder& text(const std::string& s);

    size_t size() const { return m_bytes.size(); }
    size_t open_chunks() const { return m_open.size(); }
    // The file so far; every open() must have been closed.
    const std::vector<uint8_t>& bytes() const;

private:
    std::vector<uint8_t> m_bytes;
    std::vector<size_t> m_open;  // payload start of each open chunk, innermost last
};

}  // namespace brakka
