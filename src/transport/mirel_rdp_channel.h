#pragma once

#include <cstdint>

#include "protocol/pipe_message.h"
#include "transport/gzip_wrapper.h"
#include "transport/large_buffer.h"

namespace mirel_rdp {

// Reassembly state of one peer channel. Touched only under the client's
// recvLock, by whichever host thread is in RecvPacket.
class MirelRdpChannel {
public:
    // Largest size a first packet may announce: the longest gzip stream a
    // sender makes of the longest message.
    static constexpr int32_t MaxAnnouncedSize = MaxMessageLength + static_cast<int32_t>(CompressionRoom);

    // Appends one packet (header and payload, `length` bytes) and answers 1
    // when it completed its message, 0 when more packets are expected, -1
    // when the packet was refused, -2 when the message ended without all of
    // its packets or bytes; the complete message is then in `buffer`.
    int AppendFragment(const uint8_t* packet);

    // Packets counted since the last first packet.
    int32_t recvCount = 0;
    // The packet count announced by the last packet with FlagLast.
    int32_t expectCount = 0;
    // Size announced for the message being received.
    int32_t expectSize = 0;
    // Payload bytes counted since the last first packet.
    int32_t recvBytes = 0;
    // The message's bytes as received in order so far; grows as payloads
    // arrive, so memory follows what the peer actually sent. Its capacity
    // is kept for the next message unless it is large.
    LargeBuffer buffer;
    // True while `buffer` holds exactly what the current message's packets
    // carried, with no gap or overlap; false between messages.
    bool intact = false;
    // The client's count of started messages when this channel's current
    // one started: the smallest is the oldest.
    uint64_t startNumber = 0;
};

}  // namespace mirel_rdp
