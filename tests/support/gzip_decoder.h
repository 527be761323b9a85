#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirel_rdp::test_support {

// A decoder of another make: the system's gzip program, where there is one
// (not under Wine). True when `gzip --version` runs.
bool GzipProgramWorks();

// What `gzip -dc` makes of the stream; nothing when it fails.
std::optional<std::vector<uint8_t>> GunzipWithProgram(std::span<const uint8_t> stream);

}  // namespace mirel_rdp::test_support
