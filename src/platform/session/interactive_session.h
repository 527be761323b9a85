#pragma once

#include <cstdint>

namespace mirel_rdp::platform {

// Whether an asUser launch may take the user it runs as from this process.
// Windows: an explorer.exe in the active console session whose image is the
// system's own shell. POSIX: a process of the active graphical session whose
// real and effective user and group are that session's user's.
bool IsInteractiveSessionProcess(uint32_t processId);

}  // namespace mirel_rdp::platform
