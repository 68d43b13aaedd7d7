/*
 * Formats each message into one shared buffer under a lock, then sends it to the log file, if
 * open, and to standard error. Failed checks end in report_fault, which logs the place first and
 * then throws or aborts depending on whether a load scope is open. The $logs$ alias must be
 * defined before init(), or no log file is opened.
 */
#include "xr_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xr_file_system.h"
#include "xr_writer.h"

namespace brakka {

namespace {
// A count rather than a flag, so the end of a nested load leaves the outer scope in force.
unsigned g_load_scopes = 0;
}

xr_log& xr_log::instance()
{
    static xr_log log;
    return log;
}

xr_log::xr_log() : m_buffer(new char[buffer_size]) {}

xr_log::~xr_log()
{
    close();
}

void xr_log::init(const char* name)
{
    const xr_path_alias* logs = xr_file_system::instance().find_alias("$logs$");
    if (logs) {
        std::string path = logs->path;
        path += name;
        path += ".log";
        // The true lets the log be written even in read-only mode.
        m_writer = xr_file_system::instance().open_writer(path.c_str(), true);
    }
    if (m_writer)
        print("brakka: log started (console and %s.log)", name);
    else
        print("brakka: log started (console only)");
}

void xr_log::close()
{
    m_writer.reset();
}

void xr_log::print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void xr_log::vprint(const char* format, va_list args)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int n = std::vsnprintf(m_buffer.get(), format_limit, format, args);
    // A message longer than the limit is not emitted, like one that fails to format.
    if (n < 0 || size_t(n) >= format_limit)
        return;
    emit(size_t(n));
}

void xr_log::print_literal(const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    size_t n = std::strlen(text);
    if (n >= format_limit)
        return;
    std::memcpy(m_buffer.get(), text, n + 1);
    emit(n);
}

// Needs the lock held and the text in m_buffer. The longest length let through is 1048574, which
// puts the line feed there and the NUL at 1048575, the buffer's last byte.
void xr_log::emit(size_t length)
{
    char* buffer = m_buffer.get();
    if (m_writer && !m_writing) {
        m_writing = true;
        m_writer->write_raw(buffer, length);
        m_writer->write_raw("\r\n", 2);
        m_writing = false;
    }
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    std::fwrite(buffer, 1, length + 1, stderr);
    std::fflush(stderr);
}

void log_message(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    xr_log::instance().vprint(format, args);
    va_end(args);
}

namespace {

// The words of a check that gives none: what kind of check failed.
const char* general_words(const char* message)
{
    // Matched by text against the messages in xr_log.h; wording changed only there would fall
    // through to the last answer.
    if (std::strcmp(message, "unexpected code path") == 0)
        return "data that this format does not have here";
    if (std::strcmp(message, "unimplemented code path") == 0)
        return "a form of this format that is not supported";
    return "a value that this format does not allow";
}

}  // namespace

void report_fault(const char* message, const char* file, unsigned line)
{
    log_message("[bug] %s at %s:%u", message, file, line);
    if (g_load_scopes != 0) {
        // Noted before xr_error is made: only the first note counts, and the constructor offers
        // vaguer words.
        note_load_failure(general_words(message));
        throw xr_error();
    }
    std::abort();
}

void report_fault(const char* message, const char* file, unsigned line, const char* format, ...)
{
    log_message("[bug] %s at %s:%u", message, file, line);
    if (g_load_scopes != 0) {
        char words[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(words, sizeof words, format, args);
        va_end(args);
        note_load_failure(words);
        throw xr_error();
    }
    std::abort();
}

xr_error::xr_error()
{
    // A loader that logs its reason and throws: the place is where reading stood.
    note_load_failure("the data cannot be used (the line above says why)");
}

xr_load_scope::xr_load_scope() : m_outer_place(swap_load_place(nullptr))
{
    ++g_load_scopes;
}
// xr_guarded_load opens its scope outside the try, so the failure is reported before the outer
// place is put back here.
xr_load_scope::~xr_load_scope()
{
    --g_load_scopes;
    swap_load_place(m_outer_place);
}
bool xr_load_scope::active()
{
    return g_load_scopes != 0;
}

}  // namespace brakka
