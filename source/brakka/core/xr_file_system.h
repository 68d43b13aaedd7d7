// The file system: path aliases from xray_path.ltx, and the one place where files are opened.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xr_types.h"

namespace brakka {

class xr_reader;
class xr_writer;

struct xr_path_alias {
    std::string name;  // with both dollar signs
    std::string path;  // ends in a backslash unless empty
    std::string third;
    std::string fourth;
};

class xr_file_system {
public:
    enum : u32 { fs_read_only = 1 };

    static xr_file_system& instance();

    xr_file_system();
    ~xr_file_system();
    xr_file_system(const xr_file_system&) = delete;
    xr_file_system& operator=(const xr_file_system&) = delete;

    // Reads the alias file (an empty path defines only an empty $fs_root$). False when the file
    // cannot be read or does not parse, or when its folder is too long to split (the file is
    // then not read); then no alias is left.
    bool initialize(const char* alias_file, u32 flags = 0);
    // Drops every alias and the flags (for tests and a fresh start).
    void reset();

    // Parses alias definitions from bytes in memory, appending to the aliases defined so far.
    // On the first bad line logs "can't parse line %u", drops every alias and returns false.
    bool parse_alias_file(const void* data, size_t size);

    // The path is root (an alias defined earlier, or literal text) followed by add, ending in a
    // backslash unless empty. None when an alias of that name exists already.
    const xr_path_alias* add_alias(const char* name, const char* root, const char* add, const char* third = "",
                                   const char* fourth = "");
    const xr_path_alias* find_alias(const char* name) const;
    bool resolve_path(const char* alias, const char* name, std::string& path) const;
    const std::vector<std::unique_ptr<xr_path_alias>>& aliases() const { return m_aliases; }

    // Files below the allocation granularity are read into memory, larger ones are mapped;
    // none for a missing or unreadable file or one of 4 GiB or more.
    std::unique_ptr<xr_reader> open_reader(const char* path) const;
    std::unique_ptr<xr_reader> open_reader(const char* alias, const char* name) const;
    // A missing folder is made first; none when it cannot be, or when the path's folder is too
    // long to split (then nothing is made or written).
    std::unique_ptr<xr_writer> open_writer(const char* path, bool ignore_ro = false) const;
    std::unique_ptr<xr_writer> open_writer(const char* alias, const char* name) const;

    // Writes a whole file so that it is either all there or not changed: the bytes go to a new
    // temporary file beside the target, which replaces the target only once every byte was
    // written and flushed. On failure the previous file is as it was and no temporary file is
    // left. Folders are made as open_writer makes them. In read-only mode nothing is written and
    // the call succeeds, as the fake writer does.
    bool write_file(const char* path, const void* data, size_t size) const;
    bool write_file(const char* alias, const char* name, const void* data, size_t size) const;
    // The same with the content written by fill into a buffered writer on the temporary file
    // (chunks and their size patches work as on any writer), so that a big file never has to
    // be built in memory first.
    bool write_file(const char* path, const std::function<void(xr_writer&)>& fill) const;
    bool write_file(const char* alias, const char* name, const std::function<void(xr_writer&)>& fill) const;

    // Creates every missing folder of the path (backslashes and slashes both separate them).
    bool create_path(const char* path) const;
    // Folder (drive and directory, ending in a backslash), name and extension (with its dot),
    // all lower-cased; any out may be null. The directory, name and extension each hold at most
    // max_path_part characters, the limits of the Windows path splitter. A cut folder would be
    // another folder, so a path with an asked-for part beyond them is not split: the log names
    // the path and the limit, every out is emptied and the result is false.
    static bool split_path(const char* path, std::string* folder, std::string* name = nullptr,
                           std::string* extension = nullptr);
    static constexpr size_t max_path_part = 255;

    bool read_only() const { return (m_flags & fs_read_only) != 0; }

private:
    // Fields are taken as the bytes they are (a NUL inside a field does not cut it short).
    const xr_path_alias* define_alias(std::string_view name, std::string_view root, std::string_view add,
                                      std::string_view third, std::string_view fourth);
    const xr_path_alias* find(std::string_view name) const;
    // CreateFileA for writing, trying once more after making the missing folders.
    void* create_for_writing(const char* path, u32 disposition, bool ignore_ro) const;
    // A writer that ignores read-only mode creates its folders regardless of the mode as well.
    bool create_folders(const char* path, bool ignore_ro) const;

    std::vector<std::unique_ptr<xr_path_alias>> m_aliases;
    u32 m_flags = 0;
};

}  // namespace brakka
