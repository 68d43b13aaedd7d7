// The console hook. The libraries write their console lines to the C standard error stream;
// while a listener is installed that stream is one of ours (glibc lets a program set `stderr`),
// which hands each whole line to the listener and anything else to the real stream.
#include <stdio.h>

#include <cstring>
#include <string>

#include "brakka_desktop.h"

namespace brakka::platform {

namespace {

console_listener* g_listener = nullptr;
FILE* g_real_stderr = nullptr;
FILE* g_hooked_stderr = nullptr;
std::string g_partial;

ssize_t hooked_write(void*, const char* bytes, size_t size)
{
    if (g_listener == nullptr) {
        std::fwrite(bytes, 1, size, g_real_stderr);
        std::fflush(g_real_stderr);
        return ssize_t(size);
    }
    g_partial.append(bytes, size);
    size_t start = 0;
    for (size_t end; (end = g_partial.find('\n', start)) != std::string::npos; start = end + 1)
        g_listener->console_line(g_partial.substr(start, end - start));
    g_partial.erase(0, start);
    return ssize_t(size);
}

}  // namespace

console_listener::~console_listener() = default;

void set_console_listener(console_listener* listener)
{
    if (g_hooked_stderr == nullptr && listener != nullptr) {
        cookie_io_functions_t functions = {};
        functions.write = hooked_write;
        FILE* hooked = fopencookie(nullptr, "w", functions);
        if (hooked == nullptr)
            return;  // the lines keep going to the stream as they stand
        setvbuf(hooked, nullptr, _IOLBF, BUFSIZ);
        g_real_stderr = stderr;
        g_hooked_stderr = hooked;
        stderr = hooked;
    }
    if (g_hooked_stderr != nullptr)
        std::fflush(g_hooked_stderr);
    // A line left without its line feed goes to whom it was written for.
    if (!g_partial.empty() && g_listener != nullptr)
        g_listener->console_line(g_partial);
    g_partial.clear();
    g_listener = listener;
}

}  // namespace brakka::platform
