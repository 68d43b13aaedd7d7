// How the program's one run uses memory: the allocator keeps what the run frees for the run's
// next allocations instead of handing every large block back to the system, and the heap is
// reserved at the start and asked to be backed by huge pages where the system offers them on
// request (Linux), so that touching a large model's memory costs few page faults.
#pragma once

namespace brakka::host {

// Call once, before the run allocates much. Without the GNU C library it does nothing.
void keep_freed_memory_for_the_run();

}  // namespace brakka::host
