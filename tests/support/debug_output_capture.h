#pragma once

#include <memory>
#include <string>

namespace mirel_rdp::test_support {

// Reads back what this process writes to the platform's debugger output
// while the capture lives: standard error on POSIX; on Windows what a
// debug-output monitor receives (the text as the system's ANSI code page has
// it, so compare ASCII). One capture at a time per machine on Windows, and
// no other test beside it: the monitor's objects are shared by every process
// of the session (tests/CMakeLists.txt runs its tests alone).
class DebugOutputCapture {
public:
    static std::unique_ptr<DebugOutputCapture> Start();
    virtual ~DebugOutputCapture() = default;
    // Ends the capture; everything written before the call is in the result.
    virtual std::string Finish() = 0;
};

}  // namespace mirel_rdp::test_support
