/*
 * Claims a randomly named folder in the constructor and deletes it in the destructor, so the
 * object's lifetime bounds that of its files. The other methods resolve relative names through
 * file() by plain joining. Reading and writing report failure through their results, whereas
 * failing to create the folder ends the process.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace brakka {

namespace fs = std::filesystem;

temp_dir::temp_dir()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    // Lower case only, so that a path that the code under test lower-cases names the same
    // folder exactly.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt != 100; ++attempt) {
        std::string name = "brakka-test-";
        // sizeof counts the terminating null, so one is subtracted to pick among the 36 real
        // characters.
        for (int i = 0; i != 10; ++i)
            name += letters[random() % (sizeof letters - 1)];
        fs::path candidate = base / name;
        // mkdir checks and creates in one step, so tests running in parallel can't both claim a
        // name.
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            m_path = candidate.string();
            return;
        }
        // Only a name already taken is worth another try; an error such as a missing base folder
        // would repeat.
        if (errno != EEXIST)
            break;
    }
    std::fprintf(stderr, "temp_dir: can't create a folder in %s\n", base.c_str());
    std::abort();
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    // Tests may leave folders without permissions; give them back so that removal works. A
    // folder is visited before the walk goes into it.
    for (auto it = fs::recursive_directory_iterator(m_path, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ignored);
}

std::string temp_dir::file(const std::string& relative) const
{
    return m_path + "/" + relative;
}

bool temp_dir::write(const std::string& relative, const void* data, size_t size) const
{
    fs::path p = file(relative);
    std::error_code ec;
    // The error is not examined, because without the parent folder the open below fails and
    // returns false.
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
    // Cleared before opening, so that a file that can't be opened leaves no old bytes behind; the
    // overload returning a vector relies on its result being empty then.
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
    // The error_code overload returns false on a failed lookup instead of throwing.
    return fs::exists(file(relative), ec);
}

}  // namespace brakka
