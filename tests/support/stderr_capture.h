// Catches what is written to the standard error stream (the log's console side) while alive,
// so that a test can look at the log lines, or keep thousands of expected "[bug]" lines of a
// corruption sweep out of the test output.
#pragma once

#include <cstdio>
#include <string>

namespace brakka {

class stderr_capture {
public:
    stderr_capture();
    ~stderr_capture();  // the stream goes back to where it pointed before
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;

    // Everything written since the capture began.
    std::string text() const;

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

}  // namespace brakka
