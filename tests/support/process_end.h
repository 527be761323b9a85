#pragma once

#include "platform/process.h"

namespace mirel_rdp::test_support {

// Ends the process behind a handle that ExcuteEx made at once, as a user
// who kills it would: TerminateProcess on Windows, SIGKILL on POSIX. False
// when the system refused.
bool KillProcess(platform::ProcessHandle process);

}  // namespace mirel_rdp::test_support
