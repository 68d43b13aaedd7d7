#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace brakka {

namespace fs = std::filesystem;

temp_dir::temp_dir()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string pattern = (base / "brakka-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "temp_dir: can't create %s\n", pattern.c_str());
        std::abort();
    }
    m_path = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string temp_dir::file(const std::string& relative) const { return m_path + "/" + relative; }

bool temp_dir::write(const std::string& relative, const void* data, size_t size) const
{
    fs::path p = file(relative);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

bool temp_dir::write(const std::string& relative, const std::vector<uint8_t>& bytes) const
{
    return write(relative, bytes.data(), bytes.size());
}

bool temp_dir::write(const std::string& relative, const std::string& text) const
{
    return write(relative, text.data(), text.size());
}

bool temp_dir::read(const std::string& relative, std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    std::ifstream in(file(relative), std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::vector<uint8_t> temp_dir::read(const std::string& relative) const
{
    std::vector<uint8_t> bytes;
    read(relative, bytes);
    return bytes;
}

bool temp_dir::exists(const std::string& relative) const
{
    std::error_code ec;
    return fs::exists(file(relative), ec);
}

}  // namespace brakka
