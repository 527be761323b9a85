#pragma once

#include <cstddef>

namespace mirel_rdp {

// Room for the gzip header, trailer and block overhead of a stream that is
// worth sending, on top of the message's length; a stream that needs more is
// sent as the message itself.
inline constexpr size_t CompressionRoom = 64;

}  // namespace mirel_rdp
