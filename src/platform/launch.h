#pragma once

#include <memory>
#include <string>

#include "platform/process.h"

namespace mirel_rdp::platform {

// One platform's launch behind ExcuteEx. On failure answers empty and leaves
// in `reason` the system's text for the step that failed. May throw
// std::bad_alloc; ExcuteEx turns that into a failed launch.
std::shared_ptr<ProcessHandleSet> Launch(const char* commandLine, bool asUser, std::string& reason);

// The reason of an asUser launch that finds nobody at the console: no system
// call failed, so there is no error number to give.
inline constexpr char NoInteractiveUser[] = "no interactive user session";

}  // namespace mirel_rdp::platform
