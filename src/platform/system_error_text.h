#pragma once

#include <string>

namespace mirel_rdp::platform {

// The system's own text for an errno value (POSIX) or a GetLastError value
// (Windows), without a trailing line break; the number itself where the
// system has no text for it.
std::string SystemErrorText(unsigned long code);

// The reason of a failed system call: "step: " and the system's text.
inline std::string StepFailed(const char* step, unsigned long code) {
    return std::string(step) + ": " + SystemErrorText(code);
}

}  // namespace mirel_rdp::platform
