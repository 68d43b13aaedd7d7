// How saves reach the disk: started on as they are written, synced at the end, and for a batch's
// staging folder the sync left to the batch.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "brakka_desktop.h"
#include "posix_support.h"

namespace brakka::platform {

namespace {

// The folder as the path resolver spells it, so that it compares with the resolved paths of
// handles and renames; empty: none.
std::string& staging_folder()
{
    static std::string folder;
    return folder;
}

}  // namespace

void set_staging_folder(const std::string& folder)
{
    staging_folder().clear();
    resolved_path resolved;
    // A folder that cannot be found takes nothing from the saves: they stay on the disk.
    if (!folder.empty() && resolve_windows_path(folder.c_str(), resolved) && resolved.is_directory)
        staging_folder() = resolved.path;
}

bool is_staged_file(const std::string& path)
{
    const std::string& folder = staging_folder();
    return !folder.empty() && path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos;
}

int sync_saved_file(int fd, const std::string& path)
{
    if (!is_staged_file(path))
        return ::fsync(fd) == 0 ? 0 : errno;
    // The disk starts on it now, while the worker goes on, so that the batch's wait for the
    // group finds it written or on its way; a failure shows when the batch syncs.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return 0;
}

void start_writing_back(int fd, uint64_t& unstarted, size_t written)
{
    // Every two megabytes: every eight left the disk idle longer at the start, and more of it
    // to wait for at the end. All of the file, not the range just written: a writer that goes
    // back (to fill in a size) leaves pages dirty behind the end, and pages already on their
    // way are not started again.
    constexpr uint64_t step = uint64_t(2) << 20;
    unstarted += written;
    if (unstarted >= step) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        unstarted = 0;
    }
}

bool is_staging_folder(const std::string& folder)
{
    return !staging_folder().empty() && folder == staging_folder();
}

}  // namespace brakka::platform
