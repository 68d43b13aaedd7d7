#include "process_memory.h"

// Any C library header defines which C library this is.
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace brakka::host {

void keep_freed_memory_for_the_run()
{
#if defined(__GLIBC__) && defined(__linux__)
    // A conversion frees tens of megabytes in large blocks and allocates as much again. By
    // default each such block is a mapping of its own: handed back to the system when freed,
    // and the next one pays a fresh page fault for every page it touches. Taken from the heap
    // and kept there, the pages are used again.
    constexpr size_t reserve = size_t(256) << 20;
    mallopt(M_MMAP_MAX, 0);
    // One heap for every thread: the threads that make a document's meshes or build a mesh
    // then take the memory the import before them freed, where each would otherwise fault in
    // a fresh heap of its own. They allocate a few large blocks each, so sharing costs nothing.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, int(reserve * 2));
    mallopt(M_TOP_PAD, int(reserve));
    // The heap grows by the whole reserve now (address space only: pages come when touched),
    // and the reserve is marked for huge pages where the system offers them on request, which
    // takes one fault where small pages take 512. Nothing here is needed: a step that fails
    // leaves the heap as it was.
    auto* before = static_cast<char*>(sbrk(0));
    void* volatile grow = std::malloc(size_t(1) << 20);
    std::free(grow);
    auto* after = static_cast<char*>(sbrk(0));
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(before) + huge - 1) & ~(huge - 1);
    if (before != reinterpret_cast<char*>(-1) && reinterpret_cast<uintptr_t>(after) > start)
        madvise(reinterpret_cast<void*>(start), reinterpret_cast<uintptr_t>(after) - start, MADV_HUGEPAGE);
#endif
}

}  // namespace brakka::host
