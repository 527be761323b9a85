#include <memory>
#include <mutex>

#include "client/boundary.h"
#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "transport/gzip_members.h"
#include "transport/large_buffer.h"
#include "transport/mirel_rdp_channel.h"
#include "transport/peer_message_check.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {

namespace {

// A correct peer sends the packets of one message after another, so at
// most one message per channel is partial, and together they never need
// more than the largest message plus a queue's worth.
constexpr size_t PartialBytesLimit = size_t{MaxMessageLength} + (size_t{32} << 20);

// Counts the caller in for its whole call: Release waits for it.
class CallerInside {
public:
    explicit CallerInside(std::atomic<uint32_t>& count) : count(count) { count.fetch_add(1); }
    ~CallerInside() {
        if (count.fetch_sub(1) == 1) {
            count.notify_all();
        }
    }
    CallerInside(const CallerInside&) = delete;
    CallerInside& operator=(const CallerInside&) = delete;

private:
    std::atomic<uint32_t>& count;
};

// A channel's buffer that grew into a mapping of its own goes back once its
// message is through, so that one large message does not hold its memory
// until Release.
void GiveBackLargeBuffer(MirelRdpChannel& state) {
    if (state.buffer.capacity() >= LargeBlockBytes) {
        LargeBuffer().swap(state.buffer);
    }
}

}  // namespace

// Drops the oldest partial messages until the partial bytes of all
// channels fit their bound again.
void MirelRdpClient::BoundPartialMessages() {
    while (partialBytes > PartialBytesLimit) {
        MirelRdpChannel* oldest = nullptr;
        int oldestChannel = 0;
        for (size_t index = 0; index < channels.size(); ++index) {
            MirelRdpChannel* state = channels[index].get();
            if (state && !state->buffer.empty() && (!oldest || state->startNumber < oldest->startNumber)) {
                oldest = state;
                oldestChannel = static_cast<int>(index);
            }
        }
        if (!oldest) {
            partialBytes = 0;
            return;
        }
        const size_t dropped = oldest->buffer.size();
        partialBytes -= dropped;
        oldest->intact = false;
        LargeBuffer().swap(oldest->buffer);
        repeatedLines.Log(
            "[rdp_client]  recv partial message on channel %d dropped (%llu bytes): the partial "
            "messages of all channels passed their bound\n",
            oldestChannel, static_cast<unsigned long long>(dropped));
    }
}

void MirelRdpClient::RecvPacket(int channel, const char* packet) try {
    const CallerInside inside(callersInside);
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

    // Lines wait until recvLock is let go: a host may call RecvPacket from
    // its onLog.
    HeldLines heldLines;
    std::unique_lock<std::mutex> guard(recvLock);
    if (!AdmitPeerPacket(guard, channel, wire::ReadI32(bytes + PeerPacketHeader::LengthOffset))) {
        return;
    }
    std::shared_ptr<MirelRdpChannel>& entry = channels[static_cast<size_t>(channel)];
    if (!entry) {
        entry = std::make_shared<MirelRdpChannel>();
    }
    MirelRdpChannel& state = *entry;
    const size_t partialBefore = state.buffer.size();
    const int appended = state.AppendFragment(bytes);
    // Only a taken packet is known to have a whole header.
    const uint16_t flags = appended >= 0 ? wire::ReadU16(bytes + PeerPacketHeader::FlagsOffset) : 0;
    if (flags & FlagFirst) {
        state.startNumber = ++messagesStarted;
    }
    partialBytes -= partialBefore;
    if (appended == 0 || appended == -1) {
        // A refused packet leaves its message as it was.
        partialBytes += state.buffer.size();
        BoundPartialMessages();
        return;
    }
    if (appended == -2) {
        state.buffer.clear();
        GiveBackLargeBuffer(state);
        return;
    }

    if (!(flags & FlagCompressed)) {
        if (IsDeliverablePeerMessage(state.buffer.data(), state.buffer.size(), channel)) {
            DeliverPeerMessage(state.buffer.data(), static_cast<int32_t>(state.buffer.size()));
        }
    } else {
        LargeBuffer message;
        if (InflateGzipMembers(state.buffer, message) &&
            IsDeliverablePeerMessage(message.data(), message.size(), channel)) {
            DeliverPeerMessage(message.data(), static_cast<int32_t>(message.size()));
        }
    }
    state.buffer.clear();
    GiveBackLargeBuffer(state);
} catch (...) {
    LogFailedOperation("RecvPacket");
}

}  // namespace mirel_rdp
