#pragma once

#include <cstdint>
#include <vector>

#include "platform/process.h"

namespace mirel_rdp::test_support {

// Writes all of `bytes` to the server process's input as the worker does,
// with WriteServerInput and a wait for room after each Busy write; false
// once a write fails, or when the server takes nothing for a minute.
bool WriteAll(platform::ProcessHandleSet& set, const std::vector<uint8_t>& bytes);

}  // namespace mirel_rdp::test_support
