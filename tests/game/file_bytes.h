// A file's bytes for the game model tests: copied into a buffer of exactly their size, so that
// the sanitizer build sees any read past the end, with a reader over the copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "xr_ogf.h"
#include "xr_reader.h"

namespace brakka {

class file_bytes {
public:
    explicit file_bytes(const std::vector<uint8_t>& bytes)
        : m_copy(copy_of(bytes)), m_reader(m_copy.get(), bytes.size())
    {
    }

    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;

    xr_reader& reader() { return m_reader; }

private:
    static std::unique_ptr<uint8_t[]> copy_of(const std::vector<uint8_t>& bytes)
    {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
        if (!bytes.empty())
            std::memcpy(copy.get(), bytes.data(), bytes.size());
        return copy;
    }

    std::unique_ptr<uint8_t[]> m_copy;
    xr_reader m_reader;
};

// load_ogf on the bytes; path is stored in the model as given.
inline std::unique_ptr<xr_ogf> load_bytes(const std::vector<uint8_t>& bytes, const char* path = "")
{
    file_bytes file(bytes);
    return load_ogf(file.reader(), path);
}

}  // namespace brakka
