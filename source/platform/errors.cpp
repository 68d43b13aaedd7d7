/*
 * Holds two failure reports for each thread: the Windows last-error code and a failed_write that
 * keeps the raw errno with its operation and path. They are set separately, so a failing save has
 * to fill both, using error_from_errno for the first. A later success does not clear the
 * failed_write; it stays until another failure overwrites it or forget_failed_write resets it.
 */
#include <cerrno>

#include "brakka_desktop.h"
#include "posix_support.h"
#include "windows.h"

namespace {
// Per thread, as on Windows, so that a call on one thread never changes what another reads.
thread_local DWORD t_last_error = ERROR_SUCCESS;
thread_local brakka::platform::failed_write t_failed_write;
}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void)
{
    return t_last_error;
}

void WINAPI SetLastError(DWORD code)
{
    t_last_error = code;
}

}  // extern "C"

namespace brakka::platform {

// ENOENT alone depends on the caller, who knows whether a file or a folder was missing:
// MoveFileExA passes ERROR_PATH_NOT_FOUND. EIO has no case and would become ERROR_GEN_FAILURE.
DWORD error_from_errno(int error, DWORD missing)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return missing;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

void record_failed_write(const char* operation, const std::string& path, int error)
{
    t_failed_write.operation = operation;
    t_failed_write.path = path;
    t_failed_write.system_error = error;
}

failed_write last_failed_write()
{
    return t_failed_write;
}

void forget_failed_write()
{
    t_failed_write = failed_write();
}

}  // namespace brakka::platform
