#include "xr_reader.h"

#include <cstdlib>
#include <windows.h>

#include "xr_lzhuf.h"

namespace brakka {

namespace {

constexpr size_t chunk_header_size = 8;

u32 load_u32(const u8* p)
{
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

}  // namespace

xr_reader::xr_reader() : m_data(nullptr), m_p(nullptr), m_end(nullptr), m_next(nullptr) {}

xr_reader::xr_reader(const void* data, size_t size) { reset(data, size); }

xr_reader::~xr_reader() = default;

void xr_reader::reset(const void* data, size_t size)
{
    m_data = static_cast<const u8*>(data);
    m_p = m_data;
    m_end = m_data + size;
    m_next = m_data;
}

size_t xr_reader::find_chunk(u32 id)
{
    bool compressed;
    size_t size = find_chunk(id, compressed);
    check(!compressed);
    return size;
}

size_t xr_reader::find_chunk(u32 id, bool& compressed)
{
    compressed = false;
    id &= ~chunk_compressed;
    m_p = m_data;
    while (size_t(m_end - m_p) >= chunk_header_size) {
        u32 word = load_u32(m_p);
        u32 size = load_u32(m_p + 4);
        m_p += chunk_header_size;
        // A payload that runs past the level is broken framing: nothing after it can be
        // trusted, so the search ends here.
        if (size > size_t(m_end - m_p))
            break;
        if ((word & ~chunk_compressed) == id) {
            compressed = (word & chunk_compressed) != 0;
            return size;
        }
        m_p += size;
    }
    m_p = m_end;
    return 0;
}

std::unique_ptr<xr_reader> xr_reader::open_chunk(u32 id)
{
    bool compressed;
    size_t size = find_chunk(id, compressed);
    if (size == 0)
        return nullptr;
    return open_payload(m_p, size, compressed);
}

std::unique_ptr<xr_reader> xr_reader::open_payload(const u8* payload, size_t size, bool compressed)
{
    if (!compressed)
        return std::make_unique<xr_reader>(payload, size);
    // The payload starts with the 4-byte unpacked size.
    check(size >= 4);
    u8* unpacked = nullptr;
    size_t unpacked_size = 0;
    xr_lzhuf::decompress(unpacked, unpacked_size, payload, size);
    return std::make_unique<xr_temp_reader>(unpacked, unpacked_size);
}

void xr_reader::walk_chunks()
{
    m_next = m_data;
    while (size_t(m_end - m_next) >= chunk_header_size) {
        m_p = m_next;
        u32 word = load_u32(m_p);
        u32 size = load_u32(m_p + 4);
        m_p += chunk_header_size;
        if (size > size_t(m_end - m_p))
            break;
        m_next = m_p + size;
        if (size != 0)
            open_payload(m_p, size, (word & chunk_compressed) != 0);
    }
    m_next = m_end;
}

void xr_reader::read_raw(void* destination, size_t n)
{
    need(n);
    if (n)
        std::memcpy(destination, m_p, n);
    m_p += n;
}

void xr_reader::read_string(std::string& s)
{
    check(m_p < m_end);
    const u8* zero = static_cast<const u8*>(std::memchr(m_p, 0, size_t(m_end - m_p)));
    if (zero) {
        s.assign(reinterpret_cast<const char*>(m_p), size_t(zero - m_p));
        m_p = zero + 1;
    } else {
        s.assign(reinterpret_cast<const char*>(m_p), size_t(m_end - m_p));
        m_p = m_end;
    }
}

const char* xr_reader::skip_string()
{
    check(m_p < m_end);
    const u8* zero = static_cast<const u8*>(std::memchr(m_p, 0, size_t(m_end - m_p)));
    check(zero != nullptr);
    const char* s = reinterpret_cast<const char*>(m_p);
    m_p = zero + 1;
    return s;
}

void xr_reader::read_line(std::string& s)
{
    check(m_p < m_end);
    const u8* p = m_p;
    while (p != m_end && *p != '\r' && *p != '\n')
        ++p;
    s.assign(reinterpret_cast<const char*>(m_p), size_t(p - m_p));
    while (p != m_end && (*p == '\r' || *p == '\n'))
        ++p;
    m_p = p;
}

void xr_reader::seek(size_t offset)
{
    check(offset <= size());
    m_p = m_data + offset;
}

void xr_reader::advance(size_t n)
{
    need(n);
    m_p += n;
}

xr_temp_reader::xr_temp_reader(u8* data, size_t size) : xr_reader(data, size), m_buffer(data) {}

xr_temp_reader::~xr_temp_reader() { std::free(m_buffer); }

xr_mmap_reader_win32::xr_mmap_reader_win32(void* file, void* mapping, const void* view, size_t size)
    : xr_reader(view, size), m_file(file), m_mapping(mapping), m_view(view)
{
}

xr_mmap_reader_win32::~xr_mmap_reader_win32()
{
    if (m_view)
        UnmapViewOfFile(m_view);
    if (m_mapping)
        CloseHandle(m_mapping);
    if (m_file && m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
}

}  // namespace brakka
