#include "console_filter.h"

#include <iostream>

namespace brakka::host {

namespace {

// A check that failed on file data: its source position is for the developers (the log file
// keeps it); the user reads what kind of failure it is, and the reader's own "bad file" line.
constexpr const char* fault_prefix = "[bug] ";
constexpr const char* fault_shown = "damaged or unsupported file";

}  // namespace

bool is_failure_line(const std::string& line)
{
    for (const char* start : {"can't ", "bad file:", fault_prefix, "Extension not found", "error", "fs_ro:"})
        if (line.starts_with(start))
            return true;
    for (const char* part : {"failed", "error", "cannot", "can't", " not ", "missing", "refused"})
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

void console_filter::console_line(const std::string& text)
{
    // A message of several lines (the report) carries its own carriage returns.
    const std::string line = text.ends_with('\r') ? text.substr(0, text.size() - 1) : text;
    if (m_level == verbosity::verbose) {
        std::cerr << line << std::endl;
        return;
    }
    if (line.starts_with("brakka: log started"))
        return;
    if (line.starts_with(fault_prefix)) {
        std::cerr << fault_shown << std::endl;
        return;
    }
    // The report's own lines may speak of what is missing; only the tool's failures show.
    if (m_report && !line.starts_with("can't ") && !line.starts_with("bad file:"))
        return;
    if (m_level == verbosity::quiet && !is_failure_line(line))
        return;
    std::cerr << line << std::endl;
}

}  // namespace brakka::host
