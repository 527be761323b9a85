#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mirel_rdp::test_support {

// Reads exactly `size` bytes of the server process's output with
// ReadServerOutput; false once a read fails or the output ends first.
bool ReadAll(platform::ProcessHandleSet& set, uint8_t* into, uint32_t size);

// The next whole pipe message of the server process's output; empty when the
// output ends first or a length is shorter than the header.
std::optional<std::vector<uint8_t>> ReadMessage(platform::ProcessHandleSet& set);

// Writes `command` to the test server as a script (WriteAll) and answers the
// body of the reply it reads back, as text.
std::optional<std::string> Ask(platform::ProcessHandleSet& set, const std::string& command);

}  // namespace mirel_rdp::test_support
