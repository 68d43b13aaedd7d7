// A fresh folder under the system's temporary folder for one test, removed with everything in
// it when the object goes away (permissions a test took away are given back first). The one
// temporary-folder helper of every test folder. Its name is in lower case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brakka {

class temp_dir {
public:
    temp_dir();  // aborts with a message if no folder can be made
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    // The folder, without a trailing separator.
    const std::string& path() const { return m_path; }
    // path() + "/" + relative.
    std::string file(const std::string& relative) const;

    // Writes a file below the folder, creating missing folders; false on failure.
    bool write(const std::string& relative, const void* data, size_t size) const;
    bool write(const std::string& relative, const std::vector<uint8_t>& bytes) const;
    bool write(const std::string& relative, const std::string& text) const;
    // The whole file; false if it cannot be read.
    bool read(const std::string& relative, std::vector<uint8_t>& bytes) const;
    // The whole file, or nothing when it is missing.
    std::vector<uint8_t> read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

private:
    std::string m_path;
};

}  // namespace brakka
