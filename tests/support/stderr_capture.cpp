/*
 * Points descriptor 2 at an unnamed temporary file, keeping a duplicate of the old target for the
 * destructor to restore; the text can be read while the capture goes on.
 */
#include "stderr_capture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace brakka {

stderr_capture::stderr_capture()
{
    // Output buffered before the capture has to reach the old target, not the temporary file.
    std::fflush(stderr);
    m_file = std::tmpfile();
    if (!m_file)
        return;
    m_saved = ::dup(2);
    ::dup2(::fileno(m_file), 2);
}

stderr_capture::~stderr_capture()
{
    // Flush before descriptor 2 is switched back, or captured text would leak out.
    std::fflush(stderr);
    if (m_saved >= 0) {
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    if (m_file)
        std::fclose(m_file);
}

std::string stderr_capture::text() const
{
    std::string s;
    if (!m_file)
        return s;
    std::fflush(stderr);
    // pread leaves the offset alone, which the stream shares with this descriptor.
    int fd = ::fileno(m_file);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return s;
    for (off_t at = 0; at < st.st_size;) {
        char buffer[4096];
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        s.append(buffer, size_t(n));
        at += n;
    }
    return s;
}

}  // namespace brakka
