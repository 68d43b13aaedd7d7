// The chunked reader: a cursor over bytes in memory.
//
// Chunk framing: u32 id (bit 31 flags an LZHUF-compressed payload), u32 size, payload. Chunks
// are found by id from the start of their level; the first one with the id wins.
//
// No read ever passes the end. Every typed read, array read, raw read and chunk search first
// asks what is left; an overrun is a failed check ("assertion failed"), which inside a load
// fails the load (xr_log.h). A chunk header whose size runs past its level ends the search.
//
// Opening a chunk. Loaders open every chunk with open_chunk (id, options): the result is a
// reader bounded to the payload, so a short record fails instead of reading into the next
// chunk; null when the chunk is missing or empty. The options say what the format requires:
//   chunk_plain     the payload is plain data: a compressed chunk fails the check;
//   chunk_required  a missing or empty chunk fails the load ("unexpected code path", named
//                   after the caller's source and line);
//   chunk_level     the payload is a level of whole chunks, none running past its end: else
//                   the check fails at the caller;
//   chunk_next      search from behind the last chunk found in this level, not from its start;
//   chunk_padded    with chunk_level: the level may end in fewer bytes than a chunk header,
//                   all zero, behind its last whole chunk (padding, which carries nothing).
// Without chunk_plain a compressed payload is unpacked into a reader that owns it.
//
// Where a load failed. An opened reader knows its parent, its chunk id and where its bytes lie
// in the file. When a check fails inside a load, the innermost reader in use (the one failing,
// else the last one opened or searched) gives the chunk path and the byte offset; the load
// prints them after the failure's own lines as one line,
//   bad file: chunk 0x7777 > 0x0921 > 0 > 0x0002 at offset 1834: string runs past the chunk
// (numbered sub-chunks in decimal). Nothing of this costs a string on the success path. A
// chunk's reader must be destroyed before the reader it was opened from.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "xr_log.h"
#include "xr_types.h"

namespace brakka {

constexpr u32 chunk_compressed = 0x80000000u;

// Options of xr_reader::open_chunk, combined with |.
enum : unsigned {
    chunk_plain = 1u << 0,
    chunk_required = 1u << 1,
    chunk_level = 1u << 2,
    chunk_next = 1u << 3,
    chunk_padded = 1u << 4,
};

class xr_reader {
public:
    xr_reader();
    xr_reader(const void* data, size_t size);
    virtual ~xr_reader();

    xr_reader(const xr_reader&) = delete;
    xr_reader& operator=(const xr_reader&) = delete;

    // Payload size of the first chunk with this id (0 when missing or empty); the position is
    // then at the payload. A compressed chunk fails the check.
    size_t find_chunk(u32 id);
    // The same, reporting the compression flag instead of checking it.
    size_t find_chunk(u32 id, bool& compressed);
    // A reader bounded to the payload of chunk id (borrowed bytes; compressed payloads are
    // unpacked into an owning reader unless chunk_plain refuses them), or null when the chunk
    // is missing or empty; see the options above. The position is then at the payload. The
    // file and line default to the caller's: its source is named when a requirement fails.
    std::unique_ptr<xr_reader> open_chunk(u32 id, unsigned options = 0, const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE());
    // Whether the range is a level of whole chunks: header after header up to its end, no
    // payload running past it. Searches stop quietly at broken framing, so every chunk behind
    // it would be lost without a word, such as the meshes after a cut one.
    bool is_chunk_level() const;
    // Fails the check at the caller's line unless the range is a level of whole chunks (with
    // chunk_padded in the options: followed by zero padding shorter than a header); the
    // failure's place is the first chunk header that does not fit.
    void check_chunk_level(unsigned options = 0, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());
    // Opens every chunk of the level once, in file order, and closes it again.
    void walk_chunks();

    // Copies the payload of chunk id into value (at most sizeof value bytes); payload size or 0.
    // A compressed chunk fails the check: its bytes are not the value.
    template <typename T> size_t read_chunk_value(u32 id, T& value);

    // Loads numbered sub-chunks 0, 1, 2, ... until the first missing (or empty) one. The loader
    // is called as loader(element&, xr_reader&) with the sub-chunk's reader (compressed ones
    // unpacked); elements are made with make().
    template <typename Container, typename Make, typename Loader>
    void read_chunks(Container& container, Make&& make, Loader&& loader);

    // Plain reads.
    void read_raw(void* destination, size_t n);
    template <typename T> T r();
    u8 r_u8() { return r<u8>(); }
    u16 r_u16() { return r<u16>(); }
    u32 r_u32() { return r<u32>(); }
    s8 r_s8() { return r<s8>(); }
    s16 r_s16() { return r<s16>(); }
    s32 r_s32() { return r<s32>(); }
    f32 r_float() { return r<f32>(); }
    // Reads a value of a trivially copyable type (vectors, quaternions, file records).
    template <typename T> void r(T& value) { value = r<T>(); }

    // Replaces the vector's content with count elements copied from the data.
    template <typename T> void read_array(size_t count, std::vector<T>& out);
    // Reserves count places, then count times makes an element and lets the loader read it.
    template <typename Container, typename Make, typename Loader>
    void read_sequence(size_t count, Container& container, Make&& make, Loader&& loader);

    // Zero-terminated string; at the end the check fails; an unterminated final string takes
    // the bytes up to the end.
    void read_string(std::string& s);
    std::string read_string()
    {
        std::string s;
        read_string(s);
        return s;
    }
    // Pointer to a zero-terminated string inside the data; unterminated fails the check.
    const char* skip_string();
    // Text line up to CR or LF; then all following CR and LF bytes are skipped.
    void read_line(std::string& s);

    size_t size() const { return size_t(m_end - m_data); }
    size_t remaining() const { return size_t(m_end - m_p); }
    bool eof() const { return m_p == m_end; }
    size_t tell() const { return size_t(m_p - m_data); }
    void seek(size_t offset);
    void advance(size_t n);
    const u8* data() const { return m_data; }
    const u8* pointer() const { return m_p; }

    // Fails the check unless n more bytes are left.
    void need(size_t n) const
    {
        if (n > size_t(m_end - m_p))
            fail_short(n);
    }

    // The place of the position, as the "bad file" line shows it: "chunk 0x7777 > 0 at offset
    // 120" ("at offset 120" at the top level; inside an unpacked chunk the offset counts in its
    // unpacked bytes and says so). Meant for failures: it formats text.
    void describe_place(char* text, size_t size) const;

protected:
    void reset(const void* data, size_t size);

private:
    enum : u8 {
        place_chunk = 1u << 0,     // opened as a chunk: m_id is its id
        place_numbered = 1u << 1,  // one of a level's numbered sub-chunks (read_chunks)
        place_unpacked = 1u << 2,  // the bytes are an unpacked copy: offsets below count in it
    };

    std::unique_ptr<xr_reader> open_payload(const u8* payload, size_t size, bool compressed, u32 id);
    const u8* search(const u8* from, u32 id, u32& size, bool& compressed);
    // The first chunk header that does not fit in the range; null when it is whole chunks
    // (then, when padded, perhaps followed by fewer zero bytes than a header).
    const u8* broken_header(bool padded = false) const;
    void mark_numbered() { m_place |= place_numbered; }
    const char* level_name() const;
    [[noreturn]] void fail_short(size_t n) const;
    [[noreturn]] void fail_count(size_t count) const;
    [[noreturn]] void fail(const char* file, unsigned line, const char* message, const char* format, ...) const
        __attribute__((format(printf, 5, 6)));

    const u8* m_data;
    const u8* m_p;
    const u8* m_end;
    const u8* m_next;

    // Where the bytes are: set when the reader is opened from another one.
    const xr_reader* m_parent = nullptr;
    size_t m_base = 0;
    u32 m_id = 0;
    u8 m_place = 0;
};

// Owns its bytes (allocated with the C allocator) and frees them.
class xr_temp_reader : public xr_reader {
public:
    xr_temp_reader(u8* data, size_t size);
    ~xr_temp_reader() override;

private:
    u8* m_buffer;
};

// Owns a file handle, a mapping handle and a view of the whole file.
class xr_mmap_reader_win32 : public xr_reader {
public:
    xr_mmap_reader_win32(void* file, void* mapping, const void* view, size_t size);
    ~xr_mmap_reader_win32() override;

private:
    void* m_file;
    void* m_mapping;
    const void* m_view;
};

template <typename T> T xr_reader::r()
{
    static_assert(std::is_trivially_copyable_v<T>);
    need(sizeof(T));
    T value;
    std::memcpy(&value, m_p, sizeof(T));
    m_p += sizeof(T);
    return value;
}

template <typename T> size_t xr_reader::read_chunk_value(u32 id, T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    size_t size = find_chunk(id);
    if (size == 0)
        return 0;
    std::memcpy(&value, m_p, size < sizeof(T) ? size : sizeof(T));
    m_p += size;
    return size;
}

template <typename T> void xr_reader::read_array(size_t count, std::vector<T>& out)
{
    static_assert(std::is_trivially_copyable_v<T>);
    // The count comes from the file: it must fit in what is left before anything is allocated.
    if (count > remaining() / sizeof(T))
        fail_count(count);
    out.resize(count);
    if (count)
        std::memcpy(out.data(), m_p, count * sizeof(T));
    m_p += count * sizeof(T);
}

template <typename Container, typename Make, typename Loader>
void xr_reader::read_sequence(size_t count, Container& container, Make&& make, Loader&& loader)
{
    // Every element takes at least one byte, so a count beyond the bytes left is broken data.
    if (count > remaining())
        fail_count(count);
    container.reserve(container.size() + count);
    for (size_t i = 0; i != count; ++i) {
        auto element = make();
        loader(*element, *this);
        container.push_back(std::move(element));
    }
}

template <typename Container, typename Make, typename Loader>
void xr_reader::read_chunks(Container& container, Make&& make, Loader&& loader)
{
    for (u32 id = 0;; ++id) {
        std::unique_ptr<xr_reader> s = open_chunk(id);
        if (!s)
            break;
        s->mark_numbered();
        auto element = make();
        loader(*element, *s);
        container.push_back(std::move(element));
    }
}

}  // namespace brakka
