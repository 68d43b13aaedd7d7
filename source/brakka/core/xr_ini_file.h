// LTX files: the game's INI-like text files of sections with name/value items, section
// inheritance ("[name]:parent1,parent2") and "#include" directives before the first section.
//
// Sections and their items are kept sorted by name, compared case-insensitively (ASCII), so
// item_at() visits items alphabetically, not in file order. Lookups ignore case too.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace brakka {

class xr_ini_file {
public:
    struct item {
        std::string name;
        std::string value;
    };
    struct section {
        std::string name;
        std::vector<std::unique_ptr<item>> items;  // sorted by name, case-insensitively
    };

    // Section, parent, directive and include names are at most this long.
    static constexpr size_t max_name = 255;
    // Includes nested deeper than this fail the load (and so does an include cycle).
    static constexpr unsigned max_include_depth = 32;

    xr_ini_file();
    ~xr_ini_file();
    xr_ini_file(const xr_ini_file&) = delete;
    xr_ini_file& operator=(const xr_ini_file&) = delete;

    // Reads the file through the file system and adds its sections. False, without a message,
    // when the file cannot be opened; false after a logged parse error, and then every section
    // is dropped, those of earlier loads included.
    bool load(const char* path);
    // The same over text in memory. The path names the text in messages and gives the folder
    // of its includes, which are read through the file system.
    bool load(const char* path, const void* data, size_t size);
    void clear();

    bool empty() const { return m_sections.empty(); }
    const std::vector<std::unique_ptr<section>>& sections() const { return m_sections; }
    bool section_exist(const char* section) const;
    bool line_exist(const char* section, const char* item) const;

    // The lookups below require the section (and item) to exist: a missing one logs
    // "can't find section %s" or "can't find item %s in section %s" and fires unexpected_path,
    // which fails the load that asked (or ends the process outside any load).
    size_t item_count(const char* section) const;
    // The value stays owned by the file object.
    const char* get_string(const char* section, const char* item) const;
    // "true", "on", "yes" in any case, or exactly "1".
    bool get_bool(const char* section, const char* item) const;
    // The index-th item in sorted order; false when index >= item_count. Either out may be null.
    bool item_at(const char* section, size_t index, const char** name, const char** value) const;

private:
    class parser;

    const section* find_section(const char* name) const;
    const section& get_section(const char* name) const;
    const item& get_item(const char* section, const char* name) const;
    bool load_file(const char* path, std::vector<std::string>& stack, bool& opened);
    bool parse(const char* path, const void* data, size_t size, std::vector<std::string>& stack);

    std::vector<std::unique_ptr<section>> m_sections;  // sorted by name, case-insensitively
};

}  // namespace brakka
