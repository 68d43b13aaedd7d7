// What of the plug-ins' console reaches the terminal. The plug-ins log every line to the
// console and to their log files; the console is the program's, and this filter shows by
// default the lines a user needs (failures and their reasons), every line with -v, and only
// failures with -q. The log files keep every line whatever is shown.
#pragma once

#include <string>

#include "brakka_desktop.h"

namespace brakka::host {

enum class verbosity { quiet, normal, verbose };

// Whether a console line says that something failed (and not only what happened).
bool is_failure_line(const std::string& line);

class console_filter : public platform::console_listener {
public:
    explicit console_filter(verbosity level) : m_level(level) {}

    // While set, the lines are the information tool's report, which the program prints on
    // standard output itself: only failures show.
    void set_report(bool report) { m_report = report; }

    void console_line(const std::string& line) override;

private:
    verbosity m_level;
    bool m_report = false;
};

// Installs a filter as the console's listener for as long as it lives.
class console_filter_installation {
public:
    explicit console_filter_installation(console_filter& filter) { platform::set_console_listener(&filter); }
    ~console_filter_installation() { platform::set_console_listener(nullptr); }
    console_filter_installation(const console_filter_installation&) = delete;
    console_filter_installation& operator=(const console_filter_installation&) = delete;
};

}  // namespace brakka::host
