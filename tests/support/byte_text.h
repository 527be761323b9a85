#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mirel_rdp::test_support {

// "4D 43 54 4C" -> {0x4D, 0x43, 0x54, 0x4C}; blanks, commas and line breaks
// between bytes are ignored.
std::vector<uint8_t> HexBytes(const std::string& text);

// The bytes as "4D 43 54 4C", for readable failure messages.
std::string ToHex(std::span<const uint8_t> bytes);

}  // namespace mirel_rdp::test_support
