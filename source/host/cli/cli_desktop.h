// The desktop of the brakka program: answers the plug-ins' dialogs and message boxes from the
// command line, asks on the terminal when nothing scripted is left, and writes every message
// box it answers to standard error.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "brakka_desktop.h"

namespace brakka::host {

class cli_desktop : public platform::desktop {
public:
    enum class answer_policy { scripted, always_yes, always_no };

    // Scripted answers (true for yes) are used in order; after them comes the terminal when
    // interactive, otherwise No. Verbose: also say what each file dialog was answered and what
    // the shell was asked. Quiet: only message boxes that tell of a failure are written (a
    // question still asks on the terminal).
    cli_desktop(answer_policy policy, std::deque<bool> answers, bool interactive, bool verbose = false,
                bool quiet = false);

    // The path the next open dialog answers with; cleared by that dialog or by the next call.
    void set_open_path(std::optional<std::string> path) { m_open_path = std::move(path); }

    // The path the first save dialog of the run answers with, and the filter (counted from 1)
    // it reports; without one, the filter the path's extension names, else the preselected
    // one. Every later save dialog cancels, so that a plug-in that asks again cannot loop.
    void set_save_path(std::string path, std::optional<unsigned> filter);
    // Why the save dialog refused its path ("the folder F does not exist"); empty when it did not.
    const std::string& save_refusal() const { return m_save_refusal; }
    // The file that the last shell call asked to open; none when there was none.
    const std::optional<std::string>& shell_file() const { return m_shell_file; }

    int message_box(const char* text, const char* caption, UINT type) override;
    bool file_dialog(const platform::file_dialog_request& request, platform::file_dialog_answer& answer) override;
    void shell_execute(const char* operation, const char* file) override;

private:
    // Yes or no for a question: from the policy, the script, the terminal, or No.
    bool decide(const std::string& caption, const std::string& text, const char* choices);

    answer_policy m_policy;
    std::deque<bool> m_answers;
    bool m_interactive;
    bool m_verbose;
    bool m_quiet;
    std::optional<std::string> m_open_path;
    std::optional<std::string> m_save_path;
    std::optional<unsigned> m_save_filter;
    bool m_save_answered = false;
    std::string m_save_refusal;
    std::optional<std::string> m_shell_file;
};

}  // namespace brakka::host
