#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mirel_rdp/IMRDPClient.h"

namespace mirel_rdp {

// Fills `output` with a gzip stream of the n input bytes and answers 0, or
// logs why not and answers -1; the caller then sends the input as it is.
int GzipCompress(const uint8_t* input, int32_t n, std::vector<uint8_t>& output);

// Cuts `data` into packets of at most MaxFragmentPayload bytes, in order,
// and hands each to the observer's onSendData on the calling thread. All
// packets of one call are built in one buffer that lives for the call.
void SendPackets(IMRDPClientObserver& observer, uint16_t channel, const uint8_t* data, size_t size,
                 bool compressed);

}  // namespace mirel_rdp
