#pragma once

#include <cstdint>
#include <vector>

#include "platform/process.h"

namespace mirel_rdp::test_support {

// Writes all of `bytes` to the server process's input; false once a write
// fails.
bool WriteAll(platform::ProcessHandleSet& set, const std::vector<uint8_t>& bytes);

}  // namespace mirel_rdp::test_support
