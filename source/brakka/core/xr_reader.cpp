/*
 * Finds chunks by walking id and size headers, opens their payloads as nested readers, and turns a
 * failed check into a line that says where in the file it happened. A search makes its reader the
 * current one and opening a payload passes that place to the new reader, whose parent link lets
 * describe_place rebuild the chunk path. A failed check inside a load notes its place and words
 * before report_fault gets control, and the text waits for report_load_failure to print it. Two
 * positions move through a level: m_p, where reads happen, and m_next, where a forward search
 * resumes.
 */
#include "xr_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <windows.h>

#include "xr_bytes.h"
#include "xr_lzhuf.h"

namespace brakka {

namespace {

constexpr size_t chunk_header_size = 8;

// The innermost reader in use: the last one opened or searched that is still alive. A reader
// going away hands the place back to its parent, which outlives it.
const xr_reader* g_current = nullptr;

// The line of the failure in progress, kept until the load prints it. A failure with no reader
// in use (a text file, say) is noted too, so that nothing later claims it, but has no line.
bool g_failure_noted = false;
// Has a meaning only while g_failure_noted is set: reporting clears that flag alone, and the next
// noted failure writes this one anew.
bool g_failure_placed = false;
// A long place and long words together can exceed this; snprintf then cuts the end of the words
// and still terminates the line.
char g_failure_line[1024];
// Jobs on threads (xr_parallel.h) may fail together: the first to note its failure keeps it.
std::mutex g_failure_lock;

void note_failure_at(const xr_reader* where, const char* words)
{
    std::lock_guard<std::mutex> lock(g_failure_lock);
    if (g_failure_noted || !xr_load_scope::active())
        return;
    g_failure_noted = true;
    g_failure_placed = where != nullptr;
    if (!where)
        return;
    // The place is turned into text now, not kept as a pointer, because the reader may be gone by
    // the time the line is printed.
    char place[768];
    where->describe_place(place, sizeof place);
    std::snprintf(g_failure_line, sizeof g_failure_line, "bad file: %s: %s", place, words);
}

}  // namespace

void note_load_failure(const char* words)
{
    note_failure_at(g_current, words);
}

// Returns the previous place so that the caller can put it back with a second call. The pointer
// must be null or come from an xr_reader pointer, since the cast back checks nothing.
const void* swap_load_place(const void* reader)
{
    const void* outer = g_current;
    g_current = static_cast<const xr_reader*>(reader);
    return outer;
}

void report_load_failure()
{
    if (g_failure_noted && g_failure_placed)
        log_message("%s", g_failure_line);
    // Cleared even when no line was printed, so that the next load can note a failure of its own.
    g_failure_noted = false;
}

xr_reader::xr_reader() : m_data(nullptr), m_p(nullptr), m_end(nullptr), m_next(nullptr) {}

xr_reader::xr_reader(const void* data, size_t size)
{
    reset(data, size);
}

xr_reader::~xr_reader()
{
    // A reader that is not the current one leaves the place alone. For a top-level reader the
    // parent is null, which means no reader is in use.
    if (g_current == this)
        g_current = m_parent;
}

void xr_reader::reset(const void* data, size_t size)
{
    m_data = static_cast<const u8*>(data);
    m_p = m_data;
    m_end = m_data + size;
    // A forward search made before any chunk was found thus starts at the first chunk.
    m_next = m_data;
}

// The start must be a chunk header. A hit leaves m_p at the payload; a miss leaves it at the end
// with size 0 and keeps m_next, so a failed forward search does not lose its place. Payloads are
// not aligned: a header at 0 with size 5 puts the next header at 13.
const u8* xr_reader::search(const u8* from, u32 id, u32& size, bool& compressed)
{
    g_current = this;
    compressed = false;
    // The flag is masked here and in the stored word, so an id matches whether or not its payload
    // is compressed.
    id &= ~chunk_compressed;
    m_p = from;
    while (size_t(m_end - m_p) >= chunk_header_size) {
        u32 word = load_u32(m_p);
        size = load_u32(m_p + 4);
        m_p += chunk_header_size;
        // A payload that runs past the level is broken framing: nothing after it can be
        // trusted, so the search ends here.
        if (size > size_t(m_end - m_p))
            break;
        if ((word & ~chunk_compressed) == id) {
            compressed = (word & chunk_compressed) != 0;
            // A forward search goes on from here.
            m_next = m_p + size;
            return m_p;
        }
        m_p += size;
    }
    m_p = m_end;
    size = 0;
    return nullptr;
}

size_t xr_reader::find_chunk(u32 id)
{
    bool compressed;
    size_t size = find_chunk(id, compressed);
    if (compressed) {
        fail(__FILE__, __LINE__, "assertion failed", "chunk 0x%04x is stored compressed where plain data is read",
             unsigned(id));
    }
    return size;
}

size_t xr_reader::find_chunk(u32 id, bool& compressed)
{
    u32 size;
    search(m_data, id, size, compressed);
    return size;
}

std::unique_ptr<xr_reader> xr_reader::open_chunk(u32 id, unsigned options, const char* file, unsigned line)
{
    u32 size;
    bool compressed;
    const u8* payload = search(options & chunk_next ? m_next : m_data, id, size, compressed);
    // A miss also gives size 0, so this covers missing and empty chunks alike. An empty chunk that
    // was found has still moved m_next past itself.
    if (size == 0) {
        if (options & chunk_required) {
            // The place is the level searched, from its start.
            m_p = m_data;
            fail(file, line, "unexpected code path", "chunk 0x%04x is missing", unsigned(id));
        }
        return nullptr;
    }
    if (compressed && (options & chunk_plain)) {
        fail(__FILE__, __LINE__, "assertion failed", "chunk 0x%04x is stored compressed where plain data is read",
             unsigned(id));
    }
    std::unique_ptr<xr_reader> s = open_payload(payload, size, compressed, id);
    // Checked on the opened reader, so a compressed chunk is judged by its unpacked bytes and a
    // failure's path includes this chunk.
    if (options & chunk_level)
        s->check_chunk_level(options, file, line);
    return s;
}

std::unique_ptr<xr_reader> xr_reader::open_payload(const u8* payload, size_t size, bool compressed, u32 id)
{
    std::unique_ptr<xr_reader> s;
    if (!compressed) {
        s = std::make_unique<xr_reader>(payload, size);
        // Bases add up through plain levels: a parent at 100 whose payload starts 8 bytes in gives
        // 108. An unpacked reader keeps base 0, so offsets below it count in the unpacked bytes.
        s->m_base = m_base + size_t(payload - m_data);
    } else {
        // The payload starts with the 4-byte unpacked size.
        if (size < 4) {
            fail(__FILE__, __LINE__, "assertion failed",
                 "compressed chunk 0x%04x is too short to hold its unpacked size", unsigned(id));
        }
        u8* unpacked = nullptr;
        size_t unpacked_size = 0;
        xr_lzhuf::decompress(unpacked, unpacked_size, payload, size);
        s = std::make_unique<xr_temp_reader>(unpacked, unpacked_size);
        s->m_place = place_unpacked;
    }
    s->m_parent = this;
    // walk_chunks passes the raw header word, which may still carry the compression flag.
    s->m_id = id & ~chunk_compressed;
    s->m_place |= place_chunk;
    g_current = s.get();
    return s;
}

const u8* xr_reader::broken_header(bool padded) const
{
    const u8* p = m_data;
    while (size_t(m_end - p) >= chunk_header_size) {
        u32 size = load_u32(p + 4);
        // The loop condition guarantees a whole header, so the subtraction cannot wrap. With 20
        // bytes left a size of 12 fits exactly and 13 is broken.
        if (size > size_t(m_end - p) - chunk_header_size)
            return p;
        p += chunk_header_size + size;
    }
    // Fewer bytes than a header are left here; zeros carry nothing, anything else may be what
    // is left of a cut chunk.
    if (padded && std::all_of(p, m_end, [](u8 c) { return c == 0; }))
        return nullptr;
    return p == m_end ? nullptr : p;
}

bool xr_reader::is_chunk_level() const
{
    return broken_header() == nullptr;
}

void xr_reader::check_chunk_level(unsigned options, const char* file, unsigned line)
{
    const u8* p = broken_header((options & chunk_padded) != 0);
    if (!p)
        return;
    // The failure's place is the header that does not fit.
    m_p = p;
    // This case must come first: with less than a header left, reading the id and size below would
    // pass the end.
    if (size_t(m_end - p) < chunk_header_size) {
        fail(file, line, "assertion failed", "%zu bytes at the end are too few for a chunk header", size_t(m_end - p));
    }
    fail(file, line, "assertion failed", "chunk 0x%04x says %u bytes where %zu are left",
         unsigned(load_u32(p) & ~chunk_compressed), unsigned(load_u32(p + 4)), size_t(m_end - p) - chunk_header_size);
}

void xr_reader::walk_chunks()
{
    m_next = m_data;
    while (size_t(m_end - m_next) >= chunk_header_size) {
        // The walk advances by m_next, while m_p follows to the chunk at hand so that a failure
        // reports its offset.
        m_p = m_next;
        u32 word = load_u32(m_p);
        u32 size = load_u32(m_p + 4);
        m_p += chunk_header_size;
        if (size > size_t(m_end - m_p))
            break;
        m_next = m_p + size;
        // The returned reader is a temporary, destroyed at the end of this statement, which hands
        // the current place back to this level.
        if (size != 0)
            open_payload(m_p, size, (word & chunk_compressed) != 0, word);
    }
    // A forward search after the walk finds nothing, also when broken framing ended it early.
    m_next = m_end;
}

void xr_reader::read_raw(void* destination, size_t n)
{
    need(n);
    // An empty reader may hold null pointers, which memcpy does not accept even for zero bytes.
    if (n)
        std::memcpy(destination, m_p, n);
    m_p += n;
}

void xr_reader::read_string(std::string& s)
{
    if (m_p == m_end)
        fail(__FILE__, __LINE__, "assertion failed", "string runs past the %s", level_name());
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
    const u8* zero = static_cast<const u8*>(std::memchr(m_p, 0, size_t(m_end - m_p)));
    // The caller gets a bare pointer without a length, so an unterminated tail cannot be accepted
    // as read_string does. The pointer borrows the reader's bytes.
    if (zero == nullptr)
        fail(__FILE__, __LINE__, "assertion failed", "string runs past the %s", level_name());
    const char* s = reinterpret_cast<const char*>(m_p);
    m_p = zero + 1;
    return s;
}

void xr_reader::read_line(std::string& s)
{
    if (m_p == m_end)
        fail(__FILE__, __LINE__, "assertion failed", "line runs past the %s", level_name());
    const u8* p = m_p;
    while (p != m_end && *p != '\r' && *p != '\n')
        ++p;
    s.assign(reinterpret_cast<const char*>(m_p), size_t(p - m_p));
    // Blank lines vanish with the line end: "a", CR, LF, CR, LF, "b" reads as "a" and then "b".
    // Line breaks at the very start still give one empty line.
    while (p != m_end && (*p == '\r' || *p == '\n'))
        ++p;
    m_p = p;
}

void xr_reader::seek(size_t offset)
{
    // An offset equal to the size is allowed and leaves the reader at its end.
    if (offset > size()) {
        fail(__FILE__, __LINE__, "assertion failed", "offset %zu lies past the %s of %zu bytes", offset, level_name(),
             size());
    }
    m_p = m_data + offset;
}

void xr_reader::advance(size_t n)
{
    need(n);
    m_p += n;
}

void xr_reader::fail_short(size_t n) const
{
    fail(__FILE__, __LINE__, "assertion failed", "%zu bytes wanted where the %s has %zu left", n, level_name(),
         remaining());
}

void xr_reader::fail_count(size_t count) const
{
    fail(__FILE__, __LINE__, "assertion failed", "a count of %zu runs past the %s", count, level_name());
}

void xr_reader::fail(const char* file, unsigned line, const char* message, const char* format, ...) const
{
    if (xr_load_scope::active()) {
        char words[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(words, sizeof words, format, args);
        va_end(args);
        // Noted before report_fault, which gets the general message but not these words; they
        // appear in the load's own line.
        note_failure_at(this, words);
    }
    report_fault(message, file, line);
}

void xr_reader::describe_place(char* text, size_t size) const
{
    // The chunk path, innermost last; a chain deeper than this keeps its outer and inner ends.
    constexpr size_t most = 32;
    const xr_reader* chain[most];
    size_t depth = 0, skipped = 0;
    const xr_reader* unpacked = nullptr;
    for (const xr_reader* r = this; r; r = r->m_parent) {
        // The walk goes outwards from this reader, so the first match is the innermost unpacked
        // chunk, the one whose bytes the offset counts in.
        if (!unpacked && (r->m_place & place_unpacked) && (r->m_place & place_chunk))
            unpacked = r;
        if (!(r->m_place & place_chunk))
            continue;
        if (depth == most) {
            // The last slot is overwritten until it holds the outermost chunk. With 40 levels,
            // slots 0 to 30 keep the innermost 31, slot 31 the outermost, and 8 are skipped.
            chain[most - 1] = r;
            ++skipped;
        } else {
            chain[depth++] = r;
        }
    }
    size_t used = 0;
    auto put = [&](const char* piece) {
        // snprintf returns the full length wanted, so after a cut piece used reaches size or more
        // and later pieces are dropped.
        int n = used < size ? std::snprintf(text + used, size - used, "%s", piece) : 0;
        if (n > 0)
            used += size_t(n);
    };
    char number[48];
    for (size_t i = depth; i-- != 0;) {
        const xr_reader* r = chain[i];
        put(i + 1 == depth ? "chunk " : " > ");
        if (skipped && i == most - 2)
            put("... > ");
        std::snprintf(number, sizeof number, (r->m_place & place_numbered) ? "%u" : "0x%04x", unsigned(r->m_id));
        put(number);
    }
    std::snprintf(number, sizeof number, "%zu", m_base + tell());
    put(depth ? " at offset " : "at offset ");
    put(number);
    if (unpacked) {
        std::snprintf(number, sizeof number, "0x%04x", unsigned(unpacked->m_id));
        put(" of the unpacked chunk ");
        put(number);
    }
}

const char* xr_reader::level_name() const
{
    return (m_place & place_chunk) ? "chunk" : "file";
}

xr_temp_reader::xr_temp_reader(u8* data, size_t size) : xr_reader(data, size), m_buffer(data) {}

xr_temp_reader::~xr_temp_reader()
{
    // The base destructor runs after this and compares reader addresses without touching the
    // bytes.
    std::free(m_buffer);
}

xr_mmap_reader_win32::xr_mmap_reader_win32(void* file, void* mapping, const void* view, size_t size)
    : xr_reader(view, size), m_file(file), m_mapping(mapping), m_view(view)
{
}

xr_mmap_reader_win32::~xr_mmap_reader_win32()
{
    // The view goes before the handles it came from. The file is tested against two values because
    // CreateFile reports failure with INVALID_HANDLE_VALUE, not null.
    if (m_view)
        UnmapViewOfFile(m_view);
    if (m_mapping)
        CloseHandle(m_mapping);
    if (m_file && m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
}

}  // namespace brakka
