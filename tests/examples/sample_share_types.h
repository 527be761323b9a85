#pragma once

#include <cstdint>

namespace mirel_rdp::sample_share {

// The sample server's own channel-1 messages, written out here rather than
// taken from examples/sample_server/share_protocol.h: a change there that a
// sample server of the previous build would not understand fails the tests.
inline constexpr uint16_t Channel = 1;

enum Type : uint16_t {
    ShareBegin = 1,
    FileBegin = 2,
    FileData = 3,
    FileEnd = 4,
    ShareEnd = 5,
    ShareRemoved = 6,
    AllSharesRemoved = 7,
};

}  // namespace mirel_rdp::sample_share
