#pragma once

#include <cstdint>

namespace mirel_rdp::bench {

// Heap allocations made through operator new by this process so far; the
// counting replacement of operator new lives in allocation_counter.cpp.
uint64_t AllocationCount();

}  // namespace mirel_rdp::bench
