#pragma once

#include <cstdint>

namespace mirel_rdp::bench {

// This process's resident memory now and its high-water mark, in KiB, as
// /proc/self/status reports them (VmRSS, VmHWM); 0 when unknown.
struct ProcessMemory {
    uint64_t residentKiB = 0;
    uint64_t peakKiB = 0;
};

ProcessMemory ReadProcessMemory();

}  // namespace mirel_rdp::bench
