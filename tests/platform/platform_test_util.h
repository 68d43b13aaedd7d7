// Small helpers shared by the platform tests: a fresh folder per test and file shortcuts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "windows.h"

namespace brakka::platform::testing {

// A folder of its own under the system's temporary folder, removed with everything in it.
class temp_folder {
  public:
    temp_folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "brakka-platform-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    ~temp_folder()
    {
        std::error_code ignored;
        // Tests may leave folders without permissions; give them back so that removal works.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

  private:
    std::filesystem::path path_;
};

// The same path as a Windows program would spell it: a drive and backslashes.
inline std::string windows_style(const std::string& posix_path)
{
    std::string path = "C:" + posix_path;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a test in another current directory and goes back afterwards.
class current_directory {
  public:
    explicit current_directory(const std::filesystem::path& path) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~current_directory()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    current_directory(const current_directory&) = delete;
    current_directory& operator=(const current_directory&) = delete;

  private:
    std::filesystem::path previous_;
};

// The content of a file read through CreateFileA and ReadFile, or "<error N>" with the last error.
inline std::string read_through_api(const std::string& name)
{
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<error " + std::to_string(GetLastError()) + ">";
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read != 0)
        content.append(buffer, read);
    CloseHandle(file);
    return content;
}

inline std::string error_text(DWORD code)
{
    return "<error " + std::to_string(code) + ">";
}

} // namespace brakka::platform::testing
