// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include "peak_memory.h"

namespace demo {

bool PeakResidentBytes(uint64_t& bytes, std::string& error) {
    PROCESS_MEMORY_COUNTERS counters{};
    // Windows tells the structure's version by this size, so it must be set before the call.
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        error = "GetProcessMemoryInfo failed with error " + std::to_string(GetLastError());
        return false;
    }
    // Already in bytes, so unlike the Linux figures it needs no scaling.
    bytes = counters.PeakWorkingSetSize;
    return true;
}

}  // namespace demo
