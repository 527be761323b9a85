// Arbitrary bytes as one channel-0 message into OnControlMessage.
//
// The packets of relayed messages (types 8 and 0x8008) are fed into a second
// client, which must hand exactly the relayed message to its server process
// when it is a well-formed message (its length that of the bytes), and
// nothing otherwise: the sender and the receiver check each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mirel_rdp;
    fuzzing::FuzzObserver receiverObserver;
    fuzzing::FuzzClient receiver(&receiverObserver);
    fuzzing::FuzzObserver observer;
    observer.keepPackets = true;
    fuzzing::FuzzClient client(&observer);

    const std::vector<uint8_t> message(data, data + size);
    client.OnControlMessage(message);

    if (!client.delivered.empty()) {
        std::abort();
    }
    for (const auto& packet : observer.packets) {
        receiver.RecvPacket(-1, packet.data());
    }

    bool relayed = false;
    if (size >= 12) {
        const uint16_t type = wire::ReadU16(data + PipeMessageHeader::TypeOffset);
        relayed = type == MsgPeerRequest || type == (MsgReplyFlag | MsgPeerRequest);
    }
    const uint16_t channel = size >= 10 ? wire::ReadU16(data + PipeMessageHeader::ChannelOffset) : 0;
    // Only channels 0 to 31 are served on the far side.
    if (relayed && channel < ChannelCount) {
        const bool wellFormed =
            size >= static_cast<size_t>(PipeMessageHeader::Size) &&
            wire::ReadI32(data + PipeMessageHeader::LengthOffset) == static_cast<int32_t>(size);
        if (wellFormed ? receiver.delivered.size() != 1 || receiver.delivered[0] != message
                       : !receiver.delivered.empty()) {
            std::abort();
        }
    } else if (!relayed && !observer.packets.empty()) {
        std::abort();
    }
    return 0;
}
