#pragma once

#include <cstddef>
#include <cstdint>

#include "mirel_rdp/IMRDPClient.h"
#include "transport/large_buffer.h"

namespace mirel_rdp {

class DeflateStates;

// Fills `output` with a gzip stream of the n input bytes and answers 0, or
// answers -1, and the caller then sends the input as it is: after a log line
// when compression failed or the stream did not fit, silently when no piece
// of a large message could shrink. From ParallelGzipThreshold bytes up the
// message is compressed as blocks on the process-wide pool, smaller ones
// (and all of them with a pool of one thread) as the single zlib stream on
// the calling thread, with `own`, that thread's deflate state. The pipeline
// around it: SEND_PIPELINE.md beside this file.
int GzipCompress(const uint8_t* input, int32_t n, DeflateStates& own, LargeBuffer& output);

// Cuts `data` into packets of at most MaxFragmentPayload bytes, in order,
// and hands each to the observer's onSendData on the calling thread. All
// packets of one call are built in one buffer that lives for the call.
void SendPackets(IMRDPClientObserver& observer, uint16_t channel, const uint8_t* data, size_t size,
                 bool compressed);

}  // namespace mirel_rdp
