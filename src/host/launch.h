#pragma once

#include <memory>
#include <string>

#include "platform/process.h"

namespace mirel_rdp {

// Why a launch failed, for the log line that follows "ExcuteEx failed".
struct LaunchFailure {
    // The first item of the command line, as the launch split it.
    std::string program;
    // The system's text for the errno or GetLastError value of the step that
    // failed, or a plain statement where no system call failed.
    std::string reason;
};

// The server loop's launch: platform::Launch, with its reason and the
// program's name kept in `failure` (where given) when it fails, and out of
// memory on the way turned into a failed launch. Empty on any failure.
std::shared_ptr<platform::ProcessHandleSet> ExcuteEx(const char* commandLine, bool asUser,
                                                     LaunchFailure* failure = nullptr);

}  // namespace mirel_rdp
