// Read-only file mappings, and the system facts that decide when a file is mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "posix_support.h"
#include "windows.h"

namespace {

// Windows reserves address space in steps of 64 KiB; view offsets must be multiples of it.
constexpr DWORD allocation_granularity = 65536;

size_t page_size()
{
    long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? size_t(size) : 4096;
}

// UnmapViewOfFile gets only the view's address, and munmap needs its length. Each view is
// therefore preceded by one read-only page of its own that records the length; this keeps
// no table of views.
struct view_header {
    static constexpr uint64_t tag = 0x7765697672616b62ull;  // "bkarview"
    uint64_t magic;
    size_t total;  // the header page and the view
};

}  // namespace

using brakka::platform::error_from_errno;
using brakka::platform::handle_of;
using brakka::platform::handle_record;

extern "C" {

void WINAPI GetSystemInfo(LPSYSTEM_INFO info)
{
    if (info == nullptr)
        return;
    std::memset(info, 0, sizeof(*info));
    const size_t page = page_size();
    long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (processors < 1)
        processors = 1;
#if defined(__x86_64__)
    info->wProcessorArchitecture = 9;  // AMD64
#elif defined(__aarch64__)
    info->wProcessorArchitecture = 12;  // ARM64
#elif defined(__i386__)
    info->wProcessorArchitecture = 0;  // INTEL
#else
    info->wProcessorArchitecture = 0xFFFF;  // unknown
#endif
    info->dwPageSize = DWORD(page);
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(allocation_granularity));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(~uintptr_t(0) >> 17 << 16);
    info->dwNumberOfProcessors = DWORD(processors);
    info->dwActiveProcessorMask =
        processors >= long(sizeof(DWORD_PTR) * 8) ? ~DWORD_PTR(0) : (DWORD_PTR(1) << processors) - 1;
    info->dwAllocationGranularity = std::max<DWORD>(allocation_granularity, DWORD(page));
}

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high, DWORD size_low,
                                 LPCSTR name)
{
    handle_record* record = handle_of(file, handle_record::file_tag);
    if (record == nullptr)
        return nullptr;
    // Only private, read-only mappings of files exist here: a name would promise sharing between
    // processes, and other protections would promise writing through the view.
    if (name != nullptr || (protect & 0xFFu) != PAGE_READONLY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!record->readable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat info;
    if (::fstat(record->fd, &info) != 0) {
        SetLastError(error_from_errno(errno));
        return nullptr;
    }
    const uint64_t file_size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    uint64_t size = (uint64_t(size_high) << 32) | size_low;
    if (size == 0)
        size = file_size;
    if (size == 0) {
        SetLastError(ERROR_FILE_INVALID);  // Windows cannot map an empty file either
        return nullptr;
    }
    if (size > file_size) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a read-only mapping cannot grow its file
        return nullptr;
    }
    // The mapping keeps its own descriptor, so that it outlives the file handle as on Windows.
    int fd = ::fcntl(record->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(error_from_errno(errno));
        return nullptr;
    }
    auto* mapping = new handle_record;
    mapping->tag = handle_record::mapping_tag;
    mapping->fd = fd;
    mapping->readable = true;
    mapping->size = size;
    SetLastError(ERROR_SUCCESS);
    return mapping;
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes)
{
    handle_record* record = handle_of(mapping, handle_record::mapping_tag);
    if (record == nullptr)
        return nullptr;
    if (access != FILE_MAP_READ) {
        SetLastError(ERROR_ACCESS_DENIED);  // the mapping is read-only
        return nullptr;
    }
    const uint64_t offset = (uint64_t(offset_high) << 32) | offset_low;
    if (offset % allocation_granularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= record->size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const uint64_t available = record->size - offset;
    uint64_t length = bytes == 0 ? available : uint64_t(bytes);
    if (length > available) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t page = page_size();
    if (length > SIZE_MAX - page || offset % page != 0) {
        SetLastError(length > SIZE_MAX - page ? ERROR_NOT_ENOUGH_MEMORY : ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    const size_t total = page + size_t(length);
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    char* view = static_cast<char*>(base) + page;
    if (::mmap(view, size_t(length), PROT_READ, MAP_SHARED | MAP_FIXED, record->fd, off_t(offset)) == MAP_FAILED) {
        const int error = errno;
        ::munmap(base, total);
        SetLastError(error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : error_from_errno(error));
        return nullptr;
    }
    const view_header header{view_header::tag, total};
    std::memcpy(base, &header, sizeof(header));
    ::mprotect(base, page, PROT_READ);
    SetLastError(ERROR_SUCCESS);
    return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID address)
{
    const size_t page = page_size();
    const auto start = reinterpret_cast<uintptr_t>(address);
    if (start == 0 || start % page != 0 || start < page) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    void* base = reinterpret_cast<void*>(start - page);
    // msync fails on memory that is not mapped, so an address that is no view is refused
    // instead of read.
    if (::msync(base, page, MS_ASYNC) != 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    view_header header;
    std::memcpy(&header, base, sizeof(header));
    if (header.magic != view_header::tag || header.total <= page) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    if (::munmap(base, header.total) != 0) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
