// Message boxes, the common file dialogs and the shell, answered by the installed desktop.
#include <algorithm>
#include <cstring>
#include <string>

#include "brakka_desktop.h"
#include "commdlg.h"
#include "shellapi.h"
#include "windows.h"

namespace {

using brakka::platform::current_desktop;
using brakka::platform::file_dialog_answer;
using brakka::platform::file_dialog_request;
using brakka::platform::file_filter;

// The filter list is pairs of zero-terminated strings ended by an empty one. A list that ends
// right after a text (its pattern being the final empty string) stops there, so nothing past
// the terminator is read.
void parse_filters(const char* list, file_dialog_request& request)
{
    if (list == nullptr)
        return;
    while (*list != '\0') {
        file_filter filter;
        filter.text = list;
        list += filter.text.size() + 1;
        filter.pattern = list;
        const bool last = *list == '\0';
        list += filter.pattern.size() + 1;
        request.filters.push_back(std::move(filter));
        if (last)
            break;
    }
}

BOOL run_file_dialog(LPOPENFILENAMEA ofn, bool save)
{
    if (ofn == nullptr || ofn->lpstrFile == nullptr || ofn->nMaxFile == 0)
        return FALSE;
    file_dialog_request request;
    request.save = save;
    parse_filters(ofn->lpstrFilter, request);
    // Zero selects the custom filter on Windows, which is never given here; an index past the
    // list falls back on the first entry as the Windows dialog does.
    request.filter_index = ofn->nFilterIndex;
    if (request.filter_index == 0 || request.filter_index > request.filters.size())
        request.filter_index = 1;
    if (ofn->lpstrInitialDir != nullptr)
        request.initial_folder = ofn->lpstrInitialDir;
    request.initial_name.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    request.flags = ofn->Flags;

    file_dialog_answer answer;
    answer.filter_index = request.filter_index;
    if (!current_desktop().file_dialog(request, answer))
        return FALSE;
    const std::string& path = answer.path;
    // A path that does not fit the caller's buffer fails the call, as on Windows; so does one
    // whose offsets the 16-bit fields could not hold, or an empty answer.
    if (path.empty() || path.size() >= ofn->nMaxFile || path.size() > 0xFFFFu || path.find('\0') != std::string::npos)
        return FALSE;
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);

    const size_t separator = path.find_last_of("\\/");
    const size_t name = separator == std::string::npos ? 0 : separator + 1;
    const size_t dot = path.rfind('.');
    const size_t extension = dot == std::string::npos || dot < name ? path.size() : dot + 1;
    ofn->nFileOffset = WORD(name);
    ofn->nFileExtension = WORD(extension);
    ofn->nFilterIndex = answer.filter_index;
    if (ofn->lpstrFileTitle != nullptr && ofn->nMaxFileTitle != 0) {
        const size_t n = std::min<size_t>(path.size() - name, ofn->nMaxFileTitle - 1);
        std::memcpy(ofn->lpstrFileTitle, path.c_str() + name, n);
        ofn->lpstrFileTitle[n] = '\0';
    }
    return TRUE;
}

}  // namespace

extern "C" {

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    // Windows shows "Error" when no caption is given.
    return current_desktop().message_box(text != nullptr ? text : "", caption != nullptr ? caption : "Error", type);
}

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn)
{
    return run_file_dialog(ofn, false);
}

BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA ofn)
{
    return run_file_dialog(ofn, true);
}

HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR, LPCSTR, int)
{
    // Values up to 32 are errors, the code itself; anything above means success.
    if (file == nullptr || *file == '\0')
        return reinterpret_cast<HINSTANCE>(intptr_t(ERROR_FILE_NOT_FOUND));
    // A null operation is the file's default action, which is "open".
    current_desktop().shell_execute(operation != nullptr ? operation : "open", file);
    return reinterpret_cast<HINSTANCE>(intptr_t(42));
}

}  // extern "C"
