#pragma once

#include <memory>
#include <string>

#include "platform/process.h"
#include "platform/session/session_source_posix.h"

namespace mirel_rdp::platform {

// Launch (process.h) asUser, with `sessions` telling which session is active
// and which processes are in it; Launch passes SystemSessionSource().
std::shared_ptr<ProcessHandleSet> LaunchAsUser(const char* commandLine, SessionSource& sessions,
                                               std::string& reason);

}  // namespace mirel_rdp::platform
