/*
 * Picks two figures out of /proc/self/status line by line; both stay 0 if it cannot be opened.
 */
#include "process_memory.h"

#include <cstdio>
#include <cstring>

namespace mirel_rdp::bench {

ProcessMemory ReadProcessMemory() {
    ProcessMemory memory;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return memory;
    }
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned long long kib = 0;
        // The result is 1 only if the label matched and a number followed it.
        if (std::sscanf(line, "VmRSS: %llu kB", &kib) == 1) {
            memory.residentKiB = kib;
        } else if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) {
            memory.peakKiB = kib;
        }
    }
    std::fclose(status);
    return memory;
}

}  // namespace mirel_rdp::bench
