#pragma once

#include <cstdint>
#include <vector>

#include "platform/handle.h"

namespace mirel_rdp::platform {

// The process ids of every "explorer.exe" in snapshot order. The name is
// compared exactly, letter case included.
std::vector<uint32_t> FindExplorerProcessIds();

// The first of them that is the desktop shell (IsInteractiveSessionProcess),
// opened with PROCESS_QUERY_LIMITED_INFORMATION, which is what opening its
// token needs; null when none is.
Handle OpenDesktopShell();

}  // namespace mirel_rdp::platform
