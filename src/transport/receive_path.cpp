#include <memory>
#include <mutex>
#include <vector>

#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "transport/gzip_members.h"
#include "transport/mirel_rdp_channel.h"
#include "transport/peer_message_check.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {

void MirelRdpClient::RecvPacket(int channel, const char* packet) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
    if (channel == -1) {
        const int32_t length = wire::ReadI32(bytes + PeerPacketHeader::LengthOffset);
        if (length < PeerPacketHeader::ChannelOffset + 2) {
            LogPrintf("[rdp_client]  recv buffer error %d,%d\n", 0,
                      static_cast<int32_t>(static_cast<uint32_t>(length) - PeerPacketHeader::Size));
            return;
        }
        channel = wire::ReadU16(bytes + PeerPacketHeader::ChannelOffset);
    }
    if (channel < 0 || channel >= static_cast<int>(channels.size())) {
        return;
    }

    // Held through SendToServer, so a host feeding from several threads waits
    // here while the server's input is full.
    std::lock_guard<std::mutex> guard(recvLock);
    std::shared_ptr<MirelRdpChannel>& entry = channels[static_cast<size_t>(channel)];
    if (!entry) {
        entry = std::make_shared<MirelRdpChannel>();
    }
    MirelRdpChannel& state = *entry;
    if (state.AppendFragment(bytes) <= 0) {
        return;
    }

    // A completed packet has a whole header.
    const uint16_t flags = wire::ReadU16(bytes + PeerPacketHeader::FlagsOffset);
    if (!(flags & FlagCompressed)) {
        if (IsDeliverablePeerMessage(state.buffer.data(), state.buffer.size(), channel)) {
            SendToServer(state.buffer.data(), static_cast<int32_t>(state.buffer.size()));
        }
        return;
    }
    std::vector<uint8_t> message;
    if (InflateGzipMembers(state.buffer, message) &&
        IsDeliverablePeerMessage(message.data(), message.size(), channel)) {
        SendToServer(message.data(), static_cast<int32_t>(message.size()));
    }
}

}  // namespace mirel_rdp
