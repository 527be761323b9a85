#pragma once

#include <cstddef>
#include <cstdint>

namespace mirel_rdp {

// Whether a whole message reassembled from the peer's packets on `channel`
// (inflated, when it came compressed) may go to the server process: one
// well-formed pipe message of that channel, and on channel 0 only what the
// peer's own client sends. Logs why not and answers false otherwise.
bool IsDeliverablePeerMessage(const uint8_t* message, size_t size, int channel);

}  // namespace mirel_rdp
