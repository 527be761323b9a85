/*
 * Notes the process's peak resident size on the timeline and answers with an error text only when
 * it passes a set limit; a peak that cannot be measured does not fail the run.
 */
#include "peak_memory.h"

#include <cstdio>

namespace demo {

std::string CheckPeakResident(uint64_t limitMebibytes, Timeline& timeline, const std::string& side) {
    uint64_t bytes = 0;
    std::string error;
    if (!PeakResidentBytes(bytes, error)) {
        timeline.Note(side, "cannot tell the peak resident size (" + error + "); no limit checked");
        return {};
    }
    const double mebibytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
    char text[128];
    std::snprintf(text, sizeof text, "peak resident size %.1f MiB", mebibytes);
    timeline.Note(side, text);
    // Compared in bytes: with a limit of 100, 104857600 bytes still pass and one more fails.
    if (limitMebibytes != 0 && bytes > limitMebibytes * 1024 * 1024) {
        return std::string(text) + ", beyond --max-resident-mib " + std::to_string(limitMebibytes);
    }
    return {};
}

}  // namespace demo
