// What a batch and its workers say to each other, for both sides (the batch, a worker, and a
// test's stand-in worker) to read from one place.
//
// A worker is the program started again on one file (convert or import, FILE -o STAGING, the
// batch's options) with worker_variable set. A worker of a run has run_variable set to the
// batch's token too: after its first file it reads further files on standard input, each as
// the input's name and the name to write, both ended by a NUL, until the batch closes it; after
// each file it writes end_marker(token) and the file's exit status, then a newline, on
// standard error.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

namespace brakka::host {

// Set in the environment of every worker.
inline constexpr const char* worker_variable = "BRAKKA_BATCH_WORKER";
// Set, besides worker_variable, in the environment of a worker of a run of files: the batch's
// token for the end lines.
inline constexpr const char* run_variable = "BRAKKA_BATCH_RUN";
// The program the batch starts as its workers instead of itself: for tests only, which start
// a stand-in worker this way (see batch_convert.h).
inline constexpr const char* worker_program_variable = "BRAKKA_BATCH_WORKER_PROGRAM";

// The start of the line that ends a file, before its exit status. The token is the batch's own
// and random, so that no message (one that quotes a file's name or bytes, say) can pass for an
// end line.
inline std::string end_marker(const std::string& token)
{
    return "\x1e"
           "brakka batch " +
           token + ": file ended with status ";
}

// In a worker of a run: the next file the batch sends, its input and the name to write. False
// at the end of the run (the batch closed the pipe) or on anything else.
inline bool next_worker_file(std::string& input, std::string& output)
{
    // The batch may send the next file before this one ends: what is read beyond one file waits.
    static std::string received;
    for (;;) {
        size_t first = received.find('\0');
        size_t second = first == std::string::npos ? first : received.find('\0', first + 1);
        if (second != std::string::npos) {
            input = received.substr(0, first);
            output = received.substr(first + 1, second - first - 1);
            received.erase(0, second + 1);
            return true;
        }
        char piece[4096];
        ssize_t got = read(STDIN_FILENO, piece, sizeof(piece));
        if (got > 0)
            received.append(piece, size_t(got));
        else if (got == 0 || errno != EINTR)
            return false;
    }
}

// In a worker of a run: tells the batch that a file ended with this status (marker is
// end_marker of the batch's token). False when standard error cannot take it.
inline bool write_end_line(const std::string& marker, int status)
{
    std::string line = marker + std::to_string(status) + "\n";
    for (size_t done = 0; done < line.size();) {
        ssize_t wrote = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (wrote > 0)
            done += size_t(wrote);
        else if (errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace brakka::host
