/*
 * Replaces the global operator new and delete with malloc and free, so that the largest single
 * request made while g_tracking is on lands in g_largest. try_variant turns that probe on around
 * one load, checks the peak against allocation_limit and counts the outcome; cut_file and
 * change_every_byte feed it prefixes and altered copies of a file. The two globals are shared and
 * have no lock, so loads under the probe must run one at a time.
 */
#include "robustness_sweep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "file_bytes.h"
#include "stderr_capture.h"
#include "xr_log.h"
#include "xr_reader.h"

bool g_tracking = false;
size_t g_largest = 0;

namespace {

void* allocate(size_t size)
{
    if (g_tracking && size > g_largest)
        g_largest = size;
    // malloc may return null for zero bytes, while operator new must return a real pointer, so
    // zero is asked for as one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size)
{
    return allocate(size);
}
void* operator new[](size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
// The non-throwing forms too (std::stable_sort takes its buffer so), so that every form of
// new pairs with these deletes.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace brakka {

size_t allocation_limit(size_t file_size)
{
    // An empty file may still allocate 4096 bytes at once, and one of 88 bytes 64 * 88 + 4096 =
    // 9728.
    return 64 * file_size + 4096;
}

void try_variant(const std::vector<uint8_t>& bytes, const sweep_load& load, sweep_outcome& result, const char* what,
                 size_t where)
{
    // Copied before tracking starts, so the copy does not count against the file.
    file_bytes file(bytes);

    // The log makes its one-megabyte line buffer on its first line: not the file's doing.
    static const bool log_ready = [] {
        stderr_capture quiet;
        log_message("robustness sweep");
        return true;
    }();
    (void)log_ready;
    g_largest = 0;
    g_tracking = true;
    const bool loaded = load(file.reader(), what, where);
    g_tracking = false;
    EXPECT_LE(g_largest, allocation_limit(bytes.size())) << what << " " << where;
    ++(loaded ? result.loaded : result.failed);
}

sweep_outcome cut_file(const std::vector<uint8_t>& file, const sweep_load& load, const char* what)
{
    sweep_outcome result;
    for (size_t length = 0; length < file.size(); ++length)
        try_variant(std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(length)), load, result, what, length);
    return result;
}

sweep_outcome change_every_byte(const std::vector<uint8_t>& file, const sweep_load& load, const char* what)
{
    sweep_outcome result;
    std::vector<uint8_t> variant = file;
    for (size_t i = 0; i != file.size(); ++i) {
        const uint8_t original = file[i];
        for (uint8_t value : {uint8_t(original ^ 0xff), uint8_t(original + 1), uint8_t(original - 1), uint8_t(0x80),
                              uint8_t(0), uint8_t(0x7f)}) {
            // A byte of 0x7f skips the last value, for instance: loading the unchanged file would
            // prove nothing.
            if (value == original)
                continue;
            variant[i] = value;
            try_variant(variant, load, result, what, i);
        }
        // Puts the byte back so that the next variant differs from the file in one place only.
        variant[i] = original;
    }
    return result;
}

}  // namespace brakka
