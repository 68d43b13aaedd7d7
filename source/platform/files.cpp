// File handles: CreateFileA and the calls that read, write, seek and close them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "brakka_desktop.h"
#include "posix_support.h"
#include "windows.h"

namespace brakka::platform {

namespace {

// Bytes that writes may still land; negative: no limit.
long long g_disk_space = -1;

// Returns 0 for values that cannot be a record: null, INVALID_HANDLE_VALUE or a misaligned
// pointer. Any other value is dereferenced, so it must point at a live handle_record.
uint32_t tag_of(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        reinterpret_cast<uintptr_t>(handle) % alignof(handle_record) != 0)
        return 0;
    return static_cast<const handle_record*>(handle)->tag;
}

}  // namespace

// Every negative value is stored as -1, and WriteFile counts the budget down only while it is not
// negative. With 0, the next write of one byte or more fails.
void set_disk_space(long long bytes)
{
    g_disk_space = bytes < 0 ? -1 : bytes;
}

// The check that the calls on an open file start with. The tag must match exactly, so a mapping
// handle given to ReadFile is refused. The last error is already set when this returns null, and
// the record stays owned by the handle.
handle_record* handle_of(HANDLE handle, uint32_t tag)
{
    if (tag_of(handle) != tag) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<handle_record*>(handle);
}

}  // namespace brakka::platform

using brakka::platform::error_from_errno;
using brakka::platform::handle_of;
using brakka::platform::handle_record;

extern "C" {

// Checks the arguments, answers what the resolved path already decides, and only then opens the
// file. Failure is INVALID_HANDLE_VALUE, not null. On success the caller owns the record behind
// the handle and gives it back through CloseHandle.
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                          HANDLE)
{
    // Sharing modes have no POSIX counterpart (there are no mandatory locks); they are accepted.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (access & ~(GENERIC_READ | GENERIC_WRITE)) != 0 ||
        (disposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Only what would make or change a file is recorded: a failed open for reading is a question.
    const bool creates = (access & GENERIC_WRITE) != 0 || disposition != OPEN_EXISTING;
    brakka::platform::resolved_path resolved;
    if (!brakka::platform::resolve_windows_path(name, resolved)) {
        // An errno of 0 in a failed_write means that nothing failed, so a refusal without a system
        // error is not recorded.
        if (creates && resolved.error != 0)
            brakka::platform::record_failed_write("create", resolved.path, resolved.error);
        return INVALID_HANDLE_VALUE;
    }
    if (resolved.exists && resolved.is_directory) {
        if (creates)
            brakka::platform::record_failed_write("create", resolved.path, EISDIR);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (resolved.names_folder) {
        SetLastError(ERROR_INVALID_NAME);  // a file name cannot end in a separator
        return INVALID_HANDLE_VALUE;
    }
    // This check and the next one see the file as it was when the path was resolved. If it appears
    // or vanishes before the open, O_EXCL or the errno below catches that.
    if (resolved.exists && disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    if (!resolved.exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    const bool readable = (access & GENERIC_READ) != 0;
    const bool writable = (access & GENERIC_WRITE) != 0;
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    // O_CLOEXEC keeps the descriptor out of programs this process starts. As an example of the
    // flags, GENERIC_READ with CREATE_ALWAYS opens with O_RDWR, O_CREAT and O_TRUNC, yet the
    // record is marked not writable, so WriteFile still refuses the handle.
    int open_flags = O_CLOEXEC;
    // Truncating needs a writable descriptor even when the caller asked only to read.
    if (writable || truncate)
        open_flags |= readable || !writable ? O_RDWR : O_WRONLY;
    else
        open_flags |= O_RDONLY;
    switch (disposition) {
    case CREATE_NEW:
        open_flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        open_flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        open_flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        open_flags |= O_TRUNC;
        break;
    default:
        break;
    }
    // The mode counts only when the open creates the file, and the process umask still narrows it.
    // A file created with 0444 can be written through this descriptor, because the mode applies to
    // later opens.
    const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    int fd;
    do {
        fd = ::open(resolved.path.c_str(), open_flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, since the calls that follow may change errno.
        const int error = errno;
        if (creates && error != EEXIST)
            brakka::platform::record_failed_write("create", resolved.path, error);
        // EEXIST can come only from O_EXCL, when the file appeared after the path was resolved.
        // ENOENT on an open that may create the file means that a folder on the way is missing,
        // hence the path error in that case.
        if (error == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetLastError(
                error_from_errno(error, (open_flags & O_CREAT) != 0 ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND));
        return INVALID_HANDLE_VALUE;
    }
    // A folder can be opened read-only, so the type is checked again on the descriptor itself, in
    // case the path changed after it was resolved.
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* record = new handle_record;
    record->tag = handle_record::file_tag;
    record->fd = fd;
    record->readable = readable;
    // The path is kept for writable handles alone: WriteFile and FlushFileBuffers need it to
    // report failures, and both refuse other handles before they use it.
    record->writable = writable;
    if (writable)
        record->path = resolved.path;
    // As on Windows, the "always" dispositions report whether the file was there before.
    const bool reopened = resolved.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    // Set on success as well, so that a code left by an earlier call is not taken for "the file
    // was there". A valid handle can therefore come with ERROR_ALREADY_EXISTS.
    SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return record;
}

// Repeats the system read until the request is filled, the file ends or an error comes, because
// one read may return less than was asked. The count is zeroed first, so each early refusal
// reports 0 bytes.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (read != nullptr)
        *read = 0;
    handle_record* record = handle_of(file, handle_record::file_tag);
    if (record == nullptr)
        return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && to_read != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // no asynchronous reads here
        return FALSE;
    }
    if (!record->readable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto* bytes = static_cast<char*>(buffer);
    DWORD done = 0;
    while (done < to_read) {
        ssize_t n = ::read(record->fd, bytes + done, to_read - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            // Bytes read before the error are still reported: if 4096 of 10000 arrived, the count
            // is 4096 and the result is FALSE. The file position has moved past them.
            if (read != nullptr)
                *read = done;
            // EIO is handled here because error_from_errno would turn it into the general failure
            // code.
            SetLastError(error == EIO ? ERROR_READ_FAULT : error_from_errno(error));
            return FALSE;
        }
        if (n == 0)
            break;  // the end of the file: success with fewer bytes, as a synchronous Windows read
        done += DWORD(n);
    }
    if (read != nullptr)
        *read = done;
    return TRUE;
}

// Writes until everything allowed has landed, and reports the count on failure too, so that the
// caller knows how much of the buffer is in the file.
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (written != nullptr)
        *written = 0;
    handle_record* record = handle_of(file, handle_record::file_tag);
    if (record == nullptr)
        return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && to_write != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!record->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    DWORD done = 0;
    // The simulated disk space may cut the request. With 10 bytes left and 25 to write, allowed is
    // 10: the loop writes them, the budget drops to 0, and the call fails below with a count of
    // 10. A request of 0 bytes succeeds even on a budget of 0. The sign is tested before the cast,
    // which would make -1 a huge number.
    DWORD allowed = to_write;
    if (brakka::platform::g_disk_space >= 0 && uint64_t(brakka::platform::g_disk_space) < to_write)
        allowed = DWORD(brakka::platform::g_disk_space);
    while (done < allowed) {
        ssize_t n = ::write(record->fd, bytes + done, allowed - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as an I/O error; retrying it could loop forever.
        if (n <= 0) {
            // A full disk usually shows as one short write and then this error; the count tells
            // the caller how much did land.
            const int error = n < 0 ? errno : EIO;
            brakka::platform::record_failed_write("write", record->path, error);
            if (written != nullptr)
                *written = done;
            SetLastError(error == EIO ? ERROR_WRITE_FAULT : error_from_errno(error));
            return FALSE;
        }
        done += DWORD(n);
        if (brakka::platform::g_disk_space >= 0)
            brakka::platform::g_disk_space -= n;
    }
    if (written != nullptr)
        *written = done;
    brakka::platform::start_writing_back(record->fd, record->unstarted, done);
    // Reached with fewer bytes only when the budget cut the request, since a real write error has
    // returned from inside the loop. ENOSPC is recorded so that the report looks like that of a
    // full disk.
    if (done < to_write) {
        brakka::platform::record_failed_write("write", record->path, ENOSPC);
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return TRUE;
}

// Works out the absolute target first and moves with a single lseek, so a refused request leaves
// the position where it was.
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method)
{
    handle_record* record = handle_of(file, handle_record::file_tag);
    if (record == nullptr)
        return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit value; with one, the two halves form a
    // signed 64-bit value.
    int64_t move = distance;
    // The casts to uint32_t stop a negative low half from spreading its sign into the high half. A
    // distance of -1 with a high part of 0 means 4294967295 forward; with a high part of -1 it
    // means one byte back.
    if (distance_high != nullptr)
        move = int64_t((uint64_t(uint32_t(*distance_high)) << 32) | uint32_t(distance));
    int64_t base = 0;
    switch (method) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        // Moving by 0 only asks for the position. A pipe has none, so this gives -1 and the call
        // fails below.
        base = ::lseek(record->fd, 0, SEEK_CUR);
        break;
    case FILE_END: {
        struct stat info;
        base = ::fstat(record->fd, &info) == 0 ? int64_t(info.st_size) : -1;
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A negative base means that lseek or fstat just failed, and errno still holds its reason.
    if (base < 0) {
        SetLastError(error_from_errno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target = 0;
    // From the end of a 100-byte file, a distance of -150 gives -50 and is refused. A target
    // beyond the end is allowed, and the file does not grow until something is written there.
    if (__builtin_add_overflow(base, move, &target) || target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high == nullptr && target > int64_t(UINT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // the caller could not be told the position
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(record->fd, off_t(target), SEEK_SET) < 0) {
        SetLastError(error_from_errno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    // The position is returned in two halves: 0x100000005 gives a high part of 1 and a return
    // value of 5.
    if (distance_high != nullptr)
        *distance_high = LONG(target >> 32);
    // A position whose low part is 0xFFFFFFFF is valid; callers tell it apart by the last error.
    SetLastError(NO_ERROR);
    return DWORD(uint64_t(target));
}

// Takes the size from the descriptor, so the file position does not move and bytes already written
// are counted.
BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    handle_record* record = handle_of(file, handle_record::file_tag);
    if (record == nullptr)
        return FALSE;
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat info;
    if (::fstat(record->fd, &info) != 0) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    size->QuadPart = LONGLONG(info.st_size);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    handle_record* record = handle_of(file, handle_record::file_tag);
    if (record == nullptr)
        return FALSE;
    if (!record->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A staged file is made durable by the batch, with the rest of its group.
    if (const int error = brakka::platform::sync_saved_file(record->fd, record->path); error != 0) {
        brakka::platform::record_failed_write("flush", record->path, error);
        SetLastError(error == EIO ? ERROR_WRITE_FAULT : error_from_errno(error));
        return FALSE;
    }
    return TRUE;
}

// Checks both names before anything changes, then lets rename replace the target in one step, so
// that others see either the old file or the new one.
BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags)
{
    if (existing == nullptr || new_name == nullptr ||
        (flags & ~DWORD(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    brakka::platform::resolved_path from, to;
    if (!brakka::platform::resolve_windows_path(existing, from) ||
        !brakka::platform::resolve_windows_path(new_name, to))
        return FALSE;
    if (!from.exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (to.exists) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // Only a file is replaced: a folder or a device (/dev/full) keeps its place.
        if (!S_ISREG(to.mode) || from.is_directory) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (::rename(from.path.c_str(), to.path.c_str()) != 0) {
        const int error = errno;
        brakka::platform::record_failed_write("rename", to.path, error);
        // The source existed a moment ago, so ENOENT most likely concerns the target's folder and
        // is reported as a path error.
        SetLastError(error_from_errno(error, ERROR_PATH_NOT_FOUND));
        return FALSE;
    }
    if ((flags & MOVEFILE_WRITE_THROUGH) && !brakka::platform::is_staged_file(to.path)) {
        // The rename is on the disk once the folder that holds the new name is.
        const size_t slash = to.path.find_last_of('/');
        // The folder part of the new name: "a.ogf" gives ".", "/a.ogf" gives "/" and "/data/a.ogf"
        // gives "/data".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.path.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return TRUE;
}

// Removes the name only: a handle still open on the file keeps working, and the space is freed
// once the last one closes. Folders are refused before unlink is tried.
BOOL WINAPI DeleteFileA(LPCSTR name)
{
    brakka::platform::resolved_path resolved;
    if (!brakka::platform::resolve_windows_path(name, resolved))
        return FALSE;
    if (!resolved.exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (resolved.is_directory) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(resolved.path.c_str()) != 0) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object)
{
    // Two kinds of record may be closed here, so the tag is read directly instead of through
    // handle_of, which accepts just one.
    const uint32_t tag = brakka::platform::tag_of(object);
    if (tag != handle_record::file_tag && tag != handle_record::mapping_tag) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* record = static_cast<handle_record*>(object);
    // The descriptor is gone even when close reports an error, so the record goes with it.
    ::close(record->fd);
    record->tag = 0;
    delete record;
    return TRUE;
}

}  // extern "C"
