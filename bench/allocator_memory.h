#pragma once

#include <cstdint>

namespace mirel_rdp::bench {

// What this process's memory is made of, as glibc's allocator and
// /proc/self/smaps tell it, in KiB.
struct AllocatorMemory {
    // Resident, all of it.
    uint64_t residentKiB = 0;
    // Allocated and not yet freed: in arena chunks, and in chunks mapped on
    // their own (mallinfo2's uordblks and hblkhd).
    uint64_t inUseKiB = 0;
    uint64_t mappedInUseKiB = 0;
    // The library's large buffers, mappings of their own that glibc never
    // sees (transport/large_buffer.h), in use and kept for reuse.
    uint64_t largeBuffersKiB = 0;
    uint64_t keptLargeKiB = 0;
    // Freed, but kept by the allocator in its arenas (fordblks).
    uint64_t heldFreeKiB = 0;
    // The arenas: how many, and the bytes they have from the system.
    int arenas = 0;
    uint64_t arenaKiB = 0;
    // Resident in the main arena's [heap] and in anonymous mappings (thread
    // arenas, chunks mapped on their own, thread stacks).
    uint64_t heapResidentKiB = 0;
    uint64_t anonymousResidentKiB = 0;
};

AllocatorMemory ReadAllocatorMemory();

}  // namespace mirel_rdp::bench
