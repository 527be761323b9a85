#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel_rdp::bench {

// A whole pipe message of `size` bytes (header included) on `channel`:
// compressible text-like bytes, or random bytes that deflate cannot shrink.
std::vector<uint8_t> MakeMessage(int32_t size, bool compressible, uint16_t channel = 1);

struct MessageShape {
    int32_t size;
    bool compressible;
    std::string name;
};

}  // namespace mirel_rdp::bench
