/*
 * Takes the peak resident size from the VmHWM line of the proc file system, or from getrusage when
 * no line there matches.
 */
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "peak_memory.h"

namespace demo {

bool PeakResidentBytes(uint64_t& bytes, std::string& error) {
    // "VmHWM:     81234 kB"
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line.c_str(), "VmHWM: %llu kB", &kilobytes) == 1) {
            // These kB are units of 1024 bytes: 81234 kB become 83183616 bytes.
            bytes = kilobytes * 1024;
            return true;
        }
    }
    // Without /proc: the same high-water mark, in kilobytes on Linux.
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        error = std::strerror(errno);
        return false;
    }
    bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    return true;
}

}  // namespace demo
