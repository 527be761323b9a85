#pragma once

#include "transport/large_buffer.h"

namespace mirel_rdp {

// Inflates a gzip stream of one or more members into `message`, the members'
// bytes joined in order, each checked against its own CRC and size, the
// total at most MaxMessageLength. Answers false after one log line when the
// stream is refused; `message` then holds nothing useful.
bool InflateGzipMembers(const LargeBuffer& stream, LargeBuffer& message);

}  // namespace mirel_rdp
