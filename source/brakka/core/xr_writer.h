// The chunked writers. Chunk sizes are filled in by seeking back when a chunk is closed.
// The writers never compress.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "xr_log.h"
#include "xr_types.h"

namespace brakka {

class xr_writer {
public:
    xr_writer();
    virtual ~xr_writer();
    virtual void write_raw(const void* data, size_t size) = 0;
    virtual void seek(size_t position) = 0;
    virtual size_t tell() = 0;

    xr_writer(const xr_writer&) = delete;
    xr_writer& operator=(const xr_writer&) = delete;

    void open_chunk(u32 id);
    void close_chunk();
    void write_chunk(u32 id, const void* data, size_t size);
    // Chunk i (from 0) per element, written by saver(element, writer).
    template <typename Container, typename Saver> void write_chunks(const Container& container, Saver&& saver);
    // u32 count, then each element written by saver(element, writer).
    template <typename Container, typename Saver> void write_sequence(const Container& container, Saver&& saver);

    template <typename T> void w(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        write_raw(&value, sizeof(T));
    }
    void w_u8(u8 v) { w(v); }
    void w_u16(u16 v) { w(v); }
    void w_u32(u32 v) { w(v); }
    void w_s8(s8 v) { w(v); }
    void w_s16(s16 v) { w(v); }
    void w_s32(s32 v) { w(v); }
    void w_float(f32 v) { w(v); }
    void w_string(const std::string& s) { write_raw(s.c_str(), s.size() + 1); }
    void w_string(const char* s);
    template <typename T> void w_array(const std::vector<T>& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!v.empty())
            write_raw(v.data(), v.size() * sizeof(T));
    }

    // True once a write or seek of the underlying file failed (a full disk); memory writers
    // never fail.
    virtual bool failed() const { return false; }

private:
    std::vector<u32> m_open_chunks;
};

class xr_memory_writer : public xr_writer {
public:
    xr_memory_writer();
    ~xr_memory_writer() override;
    void write_raw(const void* data, size_t size) override;
    void seek(size_t position) override;
    size_t tell() override;

    const std::vector<u8>& data() const { return m_buffer; }
    // Writes the buffer as a whole file through the file system, atomically: on failure
    // (false) the previous file is left as it was.
    bool save_to(const char* path);
    bool save_to(const char* path_alias, const char* name);

private:
    std::vector<u8> m_buffer;
    size_t m_pos = 0;
};

class xr_file_writer_win32 : public xr_writer {
public:
    explicit xr_file_writer_win32(void* handle);
    ~xr_file_writer_win32() override;
    void write_raw(const void* data, size_t size) override;
    void seek(size_t position) override;
    size_t tell() override;
    bool failed() const override { return m_failed; }

private:
    void* m_handle;
    size_t m_pos = 0;  // where the last successful write or seek left the file pointer
    bool m_failed = false;
};

// A write-back buffer in front of another writer (a file): writes and the chunk-size patches
// that land inside the buffered stretch cost no call below; the stretch goes down when a write
// or seek leaves it, on flush and on destruction. Positions are those of the writer below.
class xr_buffered_writer : public xr_writer {
public:
    static constexpr size_t default_capacity = size_t(1) << 20;

    explicit xr_buffered_writer(xr_writer& target, size_t capacity = default_capacity);
    ~xr_buffered_writer() override;
    void write_raw(const void* data, size_t size) override;
    void seek(size_t position) override;
    size_t tell() override;
    bool failed() const override { return m_target.failed(); }
    // Hands the buffered bytes to the writer below.
    void flush();

private:
    xr_writer& m_target;
    std::vector<u8> m_buffer;  // the bytes at [m_start, m_start + m_buffer.size())
    size_t m_capacity;
    size_t m_start = 0;
    size_t m_pos = 0;
};

// Stores nothing; counts what would be written.
class xr_fake_writer : public xr_writer {
public:
    xr_fake_writer();
    ~xr_fake_writer() override;
    void write_raw(const void* data, size_t size) override;
    void seek(size_t position) override;
    size_t tell() override;
    size_t high_water_mark() const { return m_mark; }

private:
    size_t m_pos = 0;
    size_t m_mark = 0;
};

template <typename Container, typename Saver> void xr_writer::write_chunks(const Container& container, Saver&& saver)
{
    u32 id = 0;
    for (const auto& element : container) {
        open_chunk(id++);
        saver(element, *this);
        close_chunk();
    }
}

template <typename Container, typename Saver> void xr_writer::write_sequence(const Container& container, Saver&& saver)
{
    w_u32(u32(container.size()));
    for (const auto& element : container)
        saver(element, *this);
}

}  // namespace brakka
