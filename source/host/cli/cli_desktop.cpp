/*
 * Turns each dialog or message box call into an answer drawn from state that was set beforehand.
 * Yes-or-no boxes go through decide, which uses up the scripted answers; file dialogs take the
 * path from set_open_path or set_save_path, so these must be called before the plug-in runs. A
 * path is checked against the request's flags before it is handed over, and a path that fails a
 * check turns into Cancel. Box texts arrive in Windows-1251 and are converted to UTF-8 before they
 * are printed or searched.
 */
#include "cli_desktop.h"

#include <iostream>
#include <string_view>

#include "ascii_case.h"
#include "console_filter.h"
#include "cp1251.h"
#include "plugin_texts.h"
#include "windows.h"

namespace brakka::host {

namespace {

const char* answer_name(int answer)
{
    switch (answer) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDYES:
        return "Yes";
    case IDNO:
        return "No";
    // Answers such as Retry or Abort can come from the default desktop; they print as "?" while
    // the caller still gets the real number.
    default:
        return "?";
    }
}

std::string extension_of(const std::string& path)
{
    // A dot before the last separator belongs to a folder: "a.b/c" has its dot at 1 and its
    // separator at 3, so the extension is empty. "dir/actor.ogf" gives "ogf", without the dot.
    size_t name = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (name != std::string::npos && dot < name))
        return "";
    return path.substr(dot + 1);
}

// The filter whose patterns ("*.ogf;*.dm") name the file's extension, else the preselected one.
unsigned filter_for(const platform::file_dialog_request& request, const std::string& path)
{
    std::string extension = extension_of(path);
    // Filters are counted from 1, as Windows dialogs count them, and the first one that names the
    // extension wins. A "*.*" pattern matches no ordinary extension here, since its "*" is
    // compared as plain text.
    for (size_t i = 0; i < request.filters.size(); ++i) {
        std::string_view patterns = request.filters[i].pattern;
        while (!patterns.empty()) {
            // For "*.ogf;*.dm" the first pass finds the semicolon at 5, tests "*.ogf" and keeps
            // "*.dm". The second finds none, takes the whole rest and leaves an empty view, which
            // ends the loop.
            size_t end = patterns.find(';');
            std::string_view pattern = patterns.substr(0, end);
            if (pattern.starts_with("*.") && brakka::host::ascii_iequal(pattern.substr(2), extension))
                return unsigned(i + 1);
            patterns = end == std::string_view::npos ? std::string_view() : patterns.substr(end + 1);
        }
    }
    return request.filter_index;
}

std::string shown(const char* text)
{
    // Null becomes an empty string, because constructing a std::string from a null pointer is
    // undefined.
    return text ? cp1251_to_utf8(std::string(text)) : std::string();
}

}  // namespace

cli_desktop::cli_desktop(answer_policy policy, std::deque<bool> answers, bool interactive, bool verbose, bool quiet)
    : m_policy(policy), m_answers(std::move(answers)), m_interactive(interactive), m_verbose(verbose), m_quiet(quiet)
{
}

bool cli_desktop::decide(const std::string& caption, const std::string& text, const char* choices)
{
    // A fixed policy is looked at first, so it leaves the scripted answers unused.
    if (m_policy == answer_policy::always_yes)
        return true;
    if (m_policy == answer_policy::always_no)
        return false;
    if (!m_answers.empty()) {
        bool yes = m_answers.front();
        m_answers.pop_front();
        return yes;
    }
    if (!m_interactive)
        return false;
    // The text has to appear before the question, since message_box writes its own line only once
    // the answer is known.
    std::cerr << "brakka: message box \"" << caption << "\": " << text << '\n';
    show_in_english(caption, text);
    // Only y, yes, n and no are taken, in any letter case; an empty line or other input brings the
    // question again.
    for (;;) {
        std::cerr << "brakka: " << choices << "? [y/n] " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line))
            return false;  // the terminal closed: answer as nobody would, No
        if (brakka::host::ascii_iequal(line, "y") || brakka::host::ascii_iequal(line, "yes"))
            return true;
        if (brakka::host::ascii_iequal(line, "n") || brakka::host::ascii_iequal(line, "no"))
            return false;
    }
}

int cli_desktop::message_box(const char* text, const char* caption, UINT type)
{
    std::string t = shown(text);
    std::string c = shown(caption);
    int answer;
    // The mask drops the icon and default-button bits, so MB_ICONWARNING | MB_YESNO is handled as
    // MB_YESNO.
    switch (type & MB_TYPEMASK) {
    case MB_OK:
        answer = IDOK;
        break;
    case MB_OKCANCEL:
        answer = decide(c, t, "OK or Cancel") ? IDOK : IDCANCEL;
        break;
    // The three-button box is never answered with Cancel: a negative decision gives IDNO.
    case MB_YESNO:
    case MB_YESNOCANCEL:
        answer = decide(c, t, "Yes or No") ? IDYES : IDNO;
        break;
    default:
        // The caller's own pointers are passed on, not the UTF-8 copies made for printing.
        answer = platform::default_desktop().message_box(text, caption, type);
        break;
    }
    if (!m_quiet || is_failure_line(t) || c.find("error") != std::string::npos) {
        std::cerr << "brakka: message box \"" << c << "\": " << t << " -> " << answer_name(answer) << std::endl;
        show_in_english(c, t);
    }
    return answer;
}

void cli_desktop::set_save_path(std::string path, std::optional<unsigned> filter)
{
    // A new path starts over: the answered flag and the refusal text belong to the path before it.
    m_save_path = std::move(path);
    m_save_filter = filter;
    m_save_answered = false;
    m_save_refusal.clear();
}

bool cli_desktop::file_dialog(const platform::file_dialog_request& request, platform::file_dialog_answer& answer)
{
    const char* kind = request.save ? "save" : "open";
    std::optional<std::string> path;
    if (!request.save) {
        // The swap empties m_open_path before the checks below, so a path that they refuse is used
        // up as well.
        path.swap(m_open_path);
    } else if (m_save_path && !m_save_answered) {
        path = m_save_path;
        // Set before the checks, so a refused path also counts as the one answer, and the next
        // save dialog cancels.
        m_save_answered = true;
    } else if (m_save_path) {
        std::cerr << "brakka: save dialog shown again -> Cancel" << std::endl;
        return false;
    }
    if (!path) {
        if (m_verbose)
            std::cerr << "brakka: " << kind << " dialog -> Cancel" << std::endl;
        return false;
    }
    // A save dialog that wants an existing folder refuses names in folders that do not exist.
    if (request.save && (request.flags & OFN_PATHMUSTEXIST)) {
        // A bare name lies in the current folder and a separator at 0 means the root, so neither
        // needs a folder check.
        size_t separator = path->find_last_of("/\\");
        if (separator != std::string::npos && separator != 0) {
            std::string folder = path->substr(0, separator);
            DWORD attributes = GetFileAttributesA(folder.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                // Kept for save_refusal(), from which the caller explains a failed export that has
                // no recorded save failure.
                m_save_refusal = attributes == INVALID_FILE_ATTRIBUTES
                                     ? "the folder " + folder + " does not exist (or a folder on its way is a file)"
                                     : folder + " is a file, not a folder";
                std::cerr << "brakka: save dialog: no folder " << folder << " -> Cancel" << std::endl;
                return false;
            }
        }
    }
    // The dialog itself refuses names that do not exist when asked to; so does this one.
    if (request.flags & OFN_FILEMUSTEXIST) {
        // A folder of that name counts as no file. The test follows the flag alone, so it holds
        // for save dialogs too.
        DWORD attributes = GetFileAttributesA(path->c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::cerr << "brakka: " << kind << " dialog: no file " << *path << " -> Cancel" << std::endl;
            return false;
        }
    }
    // MAX_PATH counts the terminating zero, hence the limit of one less. This only warns: the path
    // is still handed over.
    if (path->size() >= MAX_PATH)
        std::cerr << "brakka: " << kind << " dialog: " << *path << " is longer than " << MAX_PATH - 1
                  << " characters; the plug-in may refuse it" << std::endl;
    // The answer is filled only after every check has passed; a cancelled dialog leaves it
    // untouched.
    answer.path = *path;
    answer.filter_index = request.save && m_save_filter ? *m_save_filter : filter_for(request, *path);
    if (m_verbose)
        std::cerr << "brakka: " << kind << " dialog -> " << *path << std::endl;
    return true;
}

// Starts nothing. The file name is kept for shell_file(), through which the info command finds the
// report's log; a null file leaves the earlier name in place.
void cli_desktop::shell_execute(const char* operation, const char* file)
{
    // Opening files in other programs is left to the user: say what was asked.
    if (file)
        m_shell_file = file;
    if (m_verbose)
        std::cerr << "brakka: shell " << (operation ? operation : "open") << ' ' << (file ? file : "") << std::endl;
}

}  // namespace brakka::host
