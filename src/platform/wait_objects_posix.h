#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace mirel_rdp::platform {

// WaitForTwoObjectsOrInput that also watches `writableFd` (none when
// negative) for room to write, answering WaitInputWritable for it.
uint32_t WaitForObjectsOrWritable(Handle first, Handle second, int writableFd, uint32_t timeoutMs);

}  // namespace mirel_rdp::platform
