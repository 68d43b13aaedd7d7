// What the POSIX implementation of the Windows calls shares between its sources.
#pragma once

#include <cstdint>
#include <string>

#include "windows.h"

namespace brakka::platform {

// The Windows code for an errno value; `missing` is what ENOENT means at the call site (a
// missing last element is ERROR_FILE_NOT_FOUND, a missing folder ERROR_PATH_NOT_FOUND).
DWORD error_from_errno(int error, DWORD missing = ERROR_FILE_NOT_FOUND);

// A Windows path mapped onto this file system.
struct resolved_path {
    std::string path;     // the POSIX path: the existing entry, or the new name under its folder
    bool exists = false;  // the last element was found (exactly or ignoring case)
    bool is_directory = false;
    unsigned mode = 0;          // st_mode of the existing entry (after following links)
    bool names_folder = false;  // the Windows path ended in a separator
    int error = 0;              // after a failure: the errno that tells why (ENOTDIR: a folder on the way is a file)
};

// Resolves `name` as Windows would: `\` and `/` both separate, a leading drive stands for the
// root, `.` and `..` are folded before any lookup, and every element is matched exactly first and
// then ignoring ASCII case among its folder's entries (the first such entry in byte order).
// A missing last element is not a failure: `exists` tells. Fails, with the last error set, when
// the path is empty or a folder on the way is missing, is a file or cannot be searched.
bool resolve_windows_path(const char* name, resolved_path& out);

// Whether this resolved folder is the staging folder (set_staging_folder): its names are the
// batch's own and are matched exactly.
bool is_staging_folder(const std::string& folder);

// What a HANDLE points to: an open file or a read-only file mapping. The tag tells the kinds
// apart and catches most handles that are not ours.
struct handle_record {
    static constexpr uint32_t file_tag = 0x656c6966u;     // "file"
    static constexpr uint32_t mapping_tag = 0x7070616du;  // "mapp"
    uint32_t tag = 0;
    int fd = -1;
    bool readable = false;
    bool writable = false;
    uint64_t size = 0;       // a mapping: the bytes that views may cover
    std::string path;        // a file: its POSIX path, for the record of a failed write
    uint64_t unstarted = 0;  // a file: bytes written since the disk was last started on it
};

// Records a failed create or write for last_failed_write.
void record_failed_write(const char* operation, const std::string& path, int error);

// The record behind `handle` when it is of the kind `tag`; null, with ERROR_INVALID_HANDLE, if not.
handle_record* handle_of(HANDLE handle, uint32_t tag);

}  // namespace brakka::platform
