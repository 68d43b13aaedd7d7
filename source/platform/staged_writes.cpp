// A batch's staging folder: saves into it leave their sync to the batch.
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

bool is_staging_folder(const std::string& folder)
{
    return !staging_folder().empty() && folder == staging_folder();
}

}  // namespace brakka::platform
