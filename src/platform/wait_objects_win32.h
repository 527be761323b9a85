#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace mirel_rdp::platform {

// WaitForTwoObjectsOrInput that also waits for `writable` (none when null),
// the event of a write in flight, answering WaitInputWritable for it.
uint32_t WaitForObjectsOrWritable(Handle first, Handle second, Handle writable, uint32_t timeoutMs);

}  // namespace mirel_rdp::platform
