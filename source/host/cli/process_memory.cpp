#include "process_memory.h"

// Any C library header defines which C library this is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brakka::host {

void keep_freed_memory_for_the_run()
{
#if defined(__GLIBC__)
    // A conversion frees tens of megabytes in large blocks and allocates as much again. By
    // default each such block is a mapping of its own: handed back to the system when freed,
    // and the next one pays a fresh page fault for every page it touches. Taken from the heap
    // and kept there, the pages are used again.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
#endif
}

}  // namespace brakka::host
