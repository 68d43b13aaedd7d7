// Small helpers shared by the platform tests: file shortcuts (the fresh folder per test is
// temp_dir of the shared test support).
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

#include "temp_dir.h"
#include "windows.h"

namespace brakka::platform::testing {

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
    explicit current_directory(const std::filesystem::path& path) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~current_directory()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    current_directory(const current_directory&) = delete;
    current_directory& operator=(const current_directory&) = delete;

private:
    std::filesystem::path m_previous;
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

}  // namespace brakka::platform::testing
