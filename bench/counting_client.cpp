#include "counting_client.h"

namespace mirel_rdp::bench {

void CountingObserver::onSendData(int, const char* packet, int length, int) {
    ++packetCount;
    packetBytes += static_cast<uint64_t>(length);
    if (keepPackets) {
        packets.emplace_back(packet, packet + length);
    }
}

void CountingClient::SendToServer(const uint8_t* data, int32_t length) {
    ++messages;
    bytes += static_cast<uint64_t>(length);
    // Touch the data so that the delivery cannot be optimised away.
    if (length > 0) {
        lastByte = data[length - 1];
    }
}

}  // namespace mirel_rdp::bench
