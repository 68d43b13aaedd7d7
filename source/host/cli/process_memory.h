// How the program's one run uses memory: the allocator keeps what the run frees for the run's
// next allocations instead of handing every large block back to the system.
#pragma once

namespace brakka::host {

// Call once, before the run allocates much. Without the GNU C library it does nothing.
void keep_freed_memory_for_the_run();

}  // namespace brakka::host
