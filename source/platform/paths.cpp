// Windows paths on a POSIX file system, and the path calls built on them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "brakka_desktop.h"
#include "posix_support.h"
#include "shlwapi.h"
#include "windows.h"

namespace brakka::platform {

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool is_drive(std::string_view s)
{
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i != a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

std::string join(const std::string& folder, std::string_view element)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += element;
    return path;
}

enum class lookup { found, missing, failed };

// Finds `element` in `folder` (an existing folder): the exact name first, then the entries that
// equal it ignoring ASCII case, in byte order so that the pick does not depend on the listing.
lookup find_entry(const std::string& folder, std::string_view element, std::string& path, struct stat& info, int& error)
{
    path = join(folder, element);
    if (::stat(path.c_str(), &info) == 0)
        return lookup::found;
    if (errno != ENOENT) {
        error = errno;
        return lookup::failed;
    }
    // A batch's workers all write there at once; a listing per new name would only find the
    // batch's own exact names.
    if (is_staging_folder(folder))
        return lookup::missing;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return lookup::missing;  // searchable but not listable: only exact names can be found
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != element && equal_ignoring_case(name, element))
            candidates.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& candidate : candidates) {
        path = join(folder, candidate);
        if (::stat(path.c_str(), &info) == 0)
            return lookup::found;
    }
    return lookup::missing;
}

std::string& main_module_path()
{
    static std::string path;
    return path;
}

// The running program's own path; empty (with the last error set) when the system cannot tell.
std::string own_executable_path()
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            SetLastError(error_from_errno(errno));
            return {};
        }
        if (size_t(n) < buffer.size())
            return std::string(buffer.data(), size_t(n));
        if (buffer.size() >= 65536) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

bool resolve_windows_path(const char* name, resolved_path& out)
{
    out = resolved_path();
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::string_view rest = name;
    std::vector<std::string> elements;
    // Elements taken from the current directory are real names and need no lookup.
    size_t known = 0;
    if (is_drive(rest)) {
        rest.remove_prefix(2);
    } else if (!is_separator(rest.front())) {
        std::vector<char> cwd(4096);
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE || cwd.size() >= 65536) {
                SetLastError(error_from_errno(errno, ERROR_PATH_NOT_FOUND));
                return false;
            }
            cwd.resize(cwd.size() * 2);
        }
        std::string_view folder = cwd.data();
        while (!folder.empty()) {
            size_t end = folder.find('/');
            if (end != 0)
                elements.emplace_back(folder.substr(0, end));
            folder = end == std::string_view::npos ? std::string_view() : folder.substr(end + 1);
        }
        known = elements.size();
    }
    out.names_folder = !rest.empty() && is_separator(rest.back());

    // `..` is folded by text, as Windows does, so it may step out of a folder that does not exist.
    while (!rest.empty()) {
        size_t end = 0;
        while (end != rest.size() && !is_separator(rest[end]))
            ++end;
        std::string_view element = rest.substr(0, end);
        rest.remove_prefix(end == rest.size() ? end : end + 1);
        if (element.empty() || element == ".")
            continue;
        if (element == "..") {
            if (!elements.empty())
                elements.pop_back();
            known = std::min(known, elements.size());
            continue;
        }
        elements.emplace_back(element);
    }

    std::string current = "/";
    for (size_t i = 0; i != elements.size(); ++i) {
        const bool last = i + 1 == elements.size();
        if (i < known && !last) {
            current = join(current, elements[i]);
            continue;
        }
        std::string path;
        struct stat info;
        int error = 0;
        switch (find_entry(current, elements[i], path, info, error)) {
        case lookup::found:
            if (!last && !S_ISDIR(info.st_mode)) {
                out.path = path;
                out.error = ENOTDIR;
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
            if (last) {
                if (out.names_folder && !S_ISDIR(info.st_mode)) {
                    out.path = path;
                    out.error = ENOTDIR;
                    SetLastError(ERROR_PATH_NOT_FOUND);
                    return false;
                }
                out.exists = true;
                out.is_directory = S_ISDIR(info.st_mode);
                out.mode = unsigned(info.st_mode);
            }
            current = path;
            break;
        case lookup::missing:
            if (!last) {
                out.path = join(current, elements[i]);
                out.error = ENOENT;
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
            current = join(current, elements[i]);
            break;
        case lookup::failed:
            out.path = join(current, elements[i]);
            out.error = error;
            SetLastError(error_from_errno(error, ERROR_PATH_NOT_FOUND));
            return false;
        }
    }
    if (elements.empty()) {
        struct stat info;
        if (::stat("/", &info) != 0) {
            SetLastError(error_from_errno(errno, ERROR_PATH_NOT_FOUND));
            return false;
        }
        out.exists = true;
        out.is_directory = true;
        out.mode = unsigned(info.st_mode);
    }
    out.path = std::move(current);
    return true;
}

void set_main_module_path(const std::string& path)
{
    main_module_path() = path;
}

}  // namespace brakka::platform

using brakka::platform::is_drive;
using brakka::platform::is_separator;
using brakka::platform::resolve_windows_path;
using brakka::platform::resolved_path;

extern "C" {

DWORD WINAPI GetFileAttributesA(LPCSTR name)
{
    resolved_path resolved;
    if (!resolve_windows_path(name, resolved))
        return INVALID_FILE_ATTRIBUTES;
    if (!resolved.exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (resolved.is_directory)
        return FILE_ATTRIBUTE_DIRECTORY;
    // Read-only is a property of the file on Windows; here it is the lack of write permission,
    // judged by the mode bits too so that it does not depend on who runs the program.
    const bool writable =
        (resolved.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(resolved.path.c_str(), W_OK) == 0;
    return writable ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES)
{
    resolved_path resolved;
    if (!resolve_windows_path(name, resolved)) {
        if (resolved.error != 0)
            brakka::platform::record_failed_write("create the folder", resolved.path, resolved.error);
        return FALSE;
    }
    if (resolved.exists) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::mkdir(resolved.path.c_str(), 0777) != 0) {
        const int error = errno;
        brakka::platform::record_failed_write("create the folder", resolved.path, error);
        SetLastError(brakka::platform::error_from_errno(error, ERROR_PATH_NOT_FOUND));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetCurrentProcessId(void)
{
    return DWORD(::getpid());
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size)
{
    if (module != nullptr) {
        // Only the main module has a file name here; plug-ins do not ask for their own.
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (file_name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = brakka::platform::main_module_path();
    if (path.empty()) {
        path = brakka::platform::own_executable_path();
        if (path.empty())
            return 0;
    }
    if (path.size() < size) {
        std::memcpy(file_name, path.data(), path.size());
        file_name[path.size()] = '\0';
        SetLastError(ERROR_SUCCESS);
        return DWORD(path.size());
    }
    // Windows truncates, terminates and reports the whole buffer as used.
    std::memcpy(file_name, path.data(), size - 1);
    file_name[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

BOOL WINAPI PathRemoveFileSpecA(LPSTR path)
{
    if (path == nullptr)
        return FALSE;
    const size_t length = std::strlen(path);
    // The root stays: a drive with its separator ("C:\"), or the leading separators ("\", "\\").
    size_t root = 0;
    if (is_drive(std::string_view(path, length))) {
        root = 2;
        if (root < length && is_separator(path[root]))
            ++root;
    } else {
        while (root < length && root < 2 && is_separator(path[root]))
            ++root;
    }
    size_t last = length;
    for (size_t i = length; i > root; --i) {
        if (is_separator(path[i - 1])) {
            last = i - 1;
            break;
        }
    }
    if (last != length) {
        path[last] = '\0';
        return TRUE;
    }
    if (root < length) {
        path[root] = '\0';
        return TRUE;
    }
    return FALSE;
}

}  // extern "C"
