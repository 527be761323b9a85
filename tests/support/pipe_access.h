#pragma once

#include <string>

#include "platform/process.h"

namespace mirel_rdp::test_support {

// Whether a process that the host creates would inherit the pipe end.
bool Inheritable(platform::PipeHandle pipe);

// Whether only this process's own user may open the pipe, where pipes are
// opened by name at all; `detail` says what was found otherwise. False with
// an empty detail where the platform's pipes have no access list.
bool OnlyOwnUserMayOpen(platform::PipeHandle pipe, std::string& detail);

}  // namespace mirel_rdp::test_support
