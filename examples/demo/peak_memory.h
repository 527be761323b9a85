#pragma once

#include <cstdint>
#include <string>

#include "timeline.h"

namespace demo {

// The most memory that this process has held resident so far, in bytes:
// VmHWM on Linux, the peak working set on Windows. False with `error` where
// it cannot be measured.
bool PeakResidentBytes(uint64_t& bytes, std::string& error);

// Shows this process's peak on the timeline, once the clients are released;
// answers why the run fails when it passes `limitMebibytes` (0: no limit).
std::string CheckPeakResident(uint64_t limitMebibytes, Timeline& timeline, const std::string& side);

}  // namespace demo
