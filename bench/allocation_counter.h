#pragma once

#include <cstdint>

namespace mirel_rdp::bench {

// Heap allocations made by this process so far, on every thread. Counted at
// malloc, calloc and realloc (so zlib's allocations are in) where the build
// allows it, otherwise at operator new; see allocation_counter.cpp.
uint64_t AllocationCount();
// Where this build counts them, in words for the benchmarks' output.
const char* AllocationsCounted();

}  // namespace mirel_rdp::bench
