/*
 * Writes nested, size-prefixed chunks to memory, to a Win32 file, through a buffer, or nowhere
 * while counting bytes. The chunk code in the base class needs only write_raw, seek and tell,
 * which each writer supplies around its own position. Chunks close in the reverse order of
 * opening, since the base keeps their starts on a stack. File errors are not raised by the file
 * writer but stick in a flag, to be asked for through failed() once writing is done.
 */
#include "xr_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <windows.h>

#include "xr_file_system.h"

namespace brakka {

xr_writer::xr_writer() = default;

xr_writer::~xr_writer() = default;

void xr_writer::open_chunk(u32 id)
{
    w_u32(id);
    w_u32(0);
    // The position kept is that of the payload, behind id and size: 8 for a chunk opened at 0.
    m_open_chunks.push_back(u32(tell()));
}

void xr_writer::close_chunk()
{
    check(!m_open_chunks.empty());
    u32 start = m_open_chunks.back();
    m_open_chunks.pop_back();
    // After a failed file write the positions mean nothing and the output is lost anyway;
    // that is reported through failed(), never by ending the process.
    if (failed())
        return;
    size_t end = tell();
    check(end >= start);
    check(end - start <= std::numeric_limits<u32>::max());
    // The size field is the four bytes before the payload. With start 8 and end 18, the value 10
    // goes to offset 4; the seek back to 18 keeps the next write from landing on the payload.
    seek(start - 4);
    w_u32(u32(end - start));
    seek(end);
}

void xr_writer::write_chunk(u32 id, const void* data, size_t size)
{
    check(size <= std::numeric_limits<u32>::max());
    w_u32(id);
    w_u32(u32(size));
    write_raw(data, size);
}

void xr_writer::w_string(const char* s)
{
    write_raw(s, std::strlen(s) + 1);
}

xr_memory_writer::xr_memory_writer() = default;

xr_memory_writer::~xr_memory_writer() = default;

void xr_memory_writer::write_raw(const void* data, size_t size)
{
    if (size == 0)
        return;
    const u8* bytes = static_cast<const u8*>(data);
    // Appending is the common case: no zero fill before the copy.
    if (m_pos == m_buffer.size()) {
        m_buffer.insert(m_buffer.end(), bytes, bytes + size);
        m_pos += size;
        return;
    }
    // An overwrite may run past the end: 4 bytes at position 8 of 10 grow the buffer to 12. The
    // subtraction cannot wrap, because seek keeps m_pos within the buffer.
    if (m_buffer.size() - m_pos < size)
        m_buffer.resize(m_pos + size);
    std::memcpy(m_buffer.data() + m_pos, data, size);
    m_pos += size;
}

void xr_memory_writer::seek(size_t position)
{
    check(position <= m_buffer.size());
    m_pos = position;
}

size_t xr_memory_writer::tell()
{
    return m_pos;
}

bool xr_memory_writer::save_to(const char* path)
{
    return xr_file_system::instance().write_file(path, m_buffer.data(), m_buffer.size());
}

bool xr_memory_writer::save_to(const char* path_alias, const char* name)
{
    return xr_file_system::instance().write_file(path_alias, name, m_buffer.data(), m_buffer.size());
}

xr_file_writer_win32::xr_file_writer_win32(void* handle) : m_handle(handle) {}

xr_file_writer_win32::~xr_file_writer_win32()
{
    // The writer owns the handle it was given; both null and INVALID_HANDLE_VALUE count as having
    // none.
    if (m_handle && m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
}

// Nothing here may log: the log itself writes through this writer.
void xr_file_writer_win32::write_raw(const void* data, size_t size)
{
    const u8* p = static_cast<const u8*>(data);
    while (size != 0) {
        // WriteFile counts in 32 bits.
        DWORD part = DWORD(std::min<size_t>(size, 0x40000000u));
        DWORD written = 0;
        if (!WriteFile(m_handle, p, part, &written, nullptr) || written != part) {
            m_failed = true;
            return;
        }
        p += part;
        size -= part;
        m_pos += part;
    }
}

void xr_file_writer_win32::seek(size_t position)
{
    LONG high = LONG(u64(position) >> 32);
    // INVALID_SET_FILE_POINTER is also a valid low half of a large position, so only the last
    // error tells them apart, and a stale one must be cleared first.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_handle, LONG(u32(position)), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        m_failed = true;
        return;
    }
    if ((u64(u32(high)) << 32 | low) != u64(position)) {
        m_failed = true;
        return;
    }
    m_pos = position;
}

size_t xr_file_writer_win32::tell()
{
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_handle, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        // Chunk bookkeeping goes on with the position we know; the save reports the failure.
        m_failed = true;
        return m_pos;
    }
    return size_t(u64(u32(high)) << 32 | low);
}

// Buffering starts at the target's present position. The target must outlive this writer, whose
// destructor still flushes into it.
xr_buffered_writer::xr_buffered_writer(xr_writer& target, size_t capacity)
    : m_target(target), m_capacity(capacity == 0 ? 1 : capacity)
{
    m_buffer.reserve(m_capacity);
    m_start = m_pos = target.tell();
}

xr_buffered_writer::~xr_buffered_writer()
{
    flush();
}

void xr_buffered_writer::flush()
{
    if (m_buffer.empty())
        return;
    // The target may stand elsewhere after earlier seeks. m_pos stays untouched, so flushing does
    // not disturb the caller's position.
    m_target.seek(m_start);
    m_target.write_raw(m_buffer.data(), m_buffer.size());
    m_start += m_buffer.size();
    m_buffer.clear();
}

void xr_buffered_writer::write_raw(const void* data, size_t size)
{
    if (size == 0)
        return;
    // Outside the buffered stretch, or past its room: the stretch goes down first.
    if (m_pos < m_start || m_pos - m_start > m_buffer.size() || m_pos - m_start + size > m_capacity) {
        flush();
        // flush moves m_start only past the bytes it wrote, and not at all for an empty buffer, so
        // a new stretch must be started at m_pos.
        m_start = m_pos;
    }
    // Such a write has failed the room test above, so older bytes are already down and the order
    // of writes holds.
    if (size > m_capacity) {
        m_target.seek(m_pos);
        m_target.write_raw(data, size);
        m_pos += size;
        m_start = m_pos;
        return;
    }
    const size_t offset = m_pos - m_start;
    if (offset + size > m_buffer.size())
        m_buffer.resize(offset + size);
    std::memcpy(m_buffer.data() + offset, data, size);
    m_pos += size;
}

void xr_buffered_writer::seek(size_t position)
{
    // Nothing goes down here; the next write decides whether the new position still lies in the
    // stretch.
    m_pos = position;
}

size_t xr_buffered_writer::tell()
{
    return m_pos;
}

xr_fake_writer::xr_fake_writer() = default;

xr_fake_writer::~xr_fake_writer() = default;

void xr_fake_writer::write_raw(const void*, size_t size)
{
    m_pos += size;
    // Seeking back to patch a size lowers m_pos but not the mark, which keeps the furthest end
    // reached.
    m_mark = std::max(m_mark, m_pos);
}

void xr_fake_writer::seek(size_t position)
{
    m_pos = position;
}

size_t xr_fake_writer::tell()
{
    return m_pos;
}

}  // namespace brakka
