// The library's log, its three checks and the load-failure exception.
//
// Every message is one line: to the log file (when one is open) ending in "\r\n" and to the
// standard error stream ending in "\n".
//
// Checks. A failed check prints "[bug] <message> at <file>:<line>". Outside a load scope it
// guards an invariant of our own making and aborts the process. Inside a load scope (every
// file-level load opens one) it was reached through file data: it throws xr_error, which the
// load operation catches, releasing what it built.
//
// A failed load says where and why in one more line, printed by xr_guarded_load after the
// failure's own lines: "bad file: <chunk path> at offset <n>: <words>" (xr_reader.h). A check
// reached through file data may give the words, printf-style, after its condition:
//   check(version == 16, "version %u where 16 is read", unsigned(version));
// without them the line says in general terms what kind of check failed.
//
// The checks are functions (check, unexpected_path, unimplemented_path), so that their short
// names stay out of other libraries' way; the place they print is the place of the call, taken
// by a defaulted source location. The words' arguments are numbers, pointers and C strings,
// matched against the words while compiling (xr_check_words.h), and they are evaluated before
// the condition is known, so give only values that cost nothing and change nothing. A passing
// check costs its condition and one well-predicted branch.
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <type_traits>

#include "xr_check_words.h"

namespace brakka {

class xr_writer;

// Abandons a load. Carries nothing: the reason is logged just before it is thrown. Made inside
// a load scope, it notes the place of the failure for the "bad file" line.
class xr_error {
public:
    xr_error();
};

class xr_log {
public:
    static constexpr size_t buffer_size = 1024 * 1024;
    static constexpr size_t format_limit = buffer_size - 1;

    static xr_log& instance();

    // Opens "<$logs$><name>.log" through the file system and prints the start line.
    void init(const char* name);
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vprint(const char* format, va_list args);
    // Writes text as it stands (no formatting), as one message.
    void print_literal(const char* text);
    // Destroys the log writer; the log is console-only again.
    void close();
    bool has_file() const { return m_writer != nullptr; }

    ~xr_log();

private:
    xr_log();
    xr_log(const xr_log&) = delete;
    xr_log& operator=(const xr_log&) = delete;
    void emit(size_t length);

    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<xr_writer> m_writer;
    bool m_writing = false;  // a failing log write must not log again
    // One message at a time: the steps' jobs on threads (xr_parallel.h) may log. Recursive, for
    // a writer that logs its own failure.
    std::recursive_mutex m_lock;
};

void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void report_fault(const char* message, const char* file, unsigned line);
// The same, with the words of the "bad file" line.
[[noreturn]] void report_fault(const char* message, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A check's condition with the place of the check: converted where the check is written, so the
// defaulted place is the caller's. Anything that converts to bool explicitly will do, as in an if.
struct check_condition {
    template <typename T>
    check_condition(const T& value, check_place where = check_place::current())
        : ok(static_cast<bool>(value)), place(where)
    {
    }
    bool ok;
    check_place place;
};

// Fails (Contract above) when the condition is false.
inline void check(const check_condition& condition)
{
    if (!condition.ok) [[unlikely]]
        report_fault("assertion failed", condition.place.file_name(), unsigned(condition.place.line()));
}

// The words reach report_fault as a pointer, matched against their arguments already (check_words).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// The same, with the words of the "bad file" line.
template <typename... Args>
inline void check(const check_condition& condition, std::type_identity_t<check_words<Args...>> words,
                  const Args&... args)
{
    if (!condition.ok) [[unlikely]]
        report_fault("assertion failed", condition.place.file_name(), unsigned(condition.place.line()), words.format(),
                     args...);
}

// A place the code reaches only through data that this format does not have there.
[[noreturn]] inline void unexpected_path(check_place place = check_place::current())
{
    report_fault("unexpected code path", place.file_name(), unsigned(place.line()));
}

template <typename... Args>
[[noreturn]] inline void unexpected_path(std::type_identity_t<check_words<Args...>> words, const Args&... args)
{
    report_fault("unexpected code path", words.place().file_name(), unsigned(words.place().line()), words.format(),
                 args...);
}

// A place the code reaches only through a form of this format that is not supported.
[[noreturn]] inline void unimplemented_path(check_place place = check_place::current())
{
    report_fault("unimplemented code path", place.file_name(), unsigned(place.line()));
}

template <typename... Args>
[[noreturn]] inline void unimplemented_path(std::type_identity_t<check_words<Args...>> words, const Args&... args)
{
    report_fault("unimplemented code path", words.place().file_name(), unsigned(words.place().line()), words.format(),
                 args...);
}

#pragma GCC diagnostic pop

// The "bad file" line of the failure in progress: noted once, at the innermost reader in use
// (xr_reader.cpp), then printed and forgotten by the load that fails. Outside a load scope, and
// for a failure with no chunked file behind it, nothing is noted or printed.
void note_load_failure(const char* words);
void report_load_failure();
// The reader in use, swapped for another (xr_reader.cpp); for load scopes.
const void* swap_load_place(const void* reader);

// While at least one scope is open, failed checks fail the load instead of the process.
// A scope starts without a place: a failure is placed only by the readers of its own load, not
// by those of a load around it (an LTX file read while a model is being read).
class xr_load_scope {
public:
    xr_load_scope();
    ~xr_load_scope();
    xr_load_scope(const xr_load_scope&) = delete;
    xr_load_scope& operator=(const xr_load_scope&) = delete;
    static bool active();

private:
    const void* m_outer_place;
};

// Runs a file-level load: a failed check or an xr_error inside makes it return false.
template <typename F> bool xr_guarded_load(F&& load)
{
    xr_load_scope scope;
    try {
        return load();
    } catch (const xr_error&) {
        report_load_failure();
        return false;
    }
}

}  // namespace brakka
