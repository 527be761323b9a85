/*
 * Feeds packets into one client of a soak pair as if its peer had sent them. SoakSide sends whole
 * channel-0 messages and hostile batches; SoakLink relays the other client's output and adds the
 * link's faults. Both go through Deliver, which passes the client's gate and times RecvPacket in
 * the caller's watchdog slot. Its false result ends the batch being sent.
 */
#include "support/soak_side.h"

#include "kit/packet_cutter.h"
#include "protocol/byte_order.h"
#include "support/peer_packets.h"
#include "support/soak_hostile.h"
#include "support/soak_stream.h"
#include "transport/peer_packet.h"

namespace mirel_rdp::test_support {

SoakSide::SoakSide(SoakLedger& ledger, int pair, int side)
    : pair(pair), side(side), observer(std::make_unique<SoakObserver>(ledger, pair, side)) {}

bool SoakSide::Deliver(const uint8_t* packet, SoakWatchdog::Slot& slot, const char* what) {
    if (!gate.Enter()) {
        return false;
    }
    {
        // The inner scope ends the watched call before the gate is left, so the slot times
        // RecvPacket alone.
        const WatchedCall call(slot, what, pair);
        client->RecvPacket(-1, reinterpret_cast<const char*>(packet));
    }
    gate.Leave();
    return true;
}

void SoakSide::SendOnChannelZero(const std::vector<uint8_t>& message, bool compress, SoakWatchdog::Slot& slot,
                                 const char* what) {
    const auto packets = compress ? kit::CutIntoPackets(0, GzipWithZlib(message), FlagCompressed)
                                  : kit::CutIntoPackets(0, message);
    // Held over all the packets, so no other channel-0 message lands between them; cutting needs
    // no lock.
    std::lock_guard<std::mutex> guard(channelZero);
    for (const auto& packet : packets) {
        if (!Deliver(packet.data(), slot, what)) {
            return;
        }
    }
}

void SoakSide::SendBurst(uint32_t length, bool compress, SoakWatchdog::Slot& slot) {
    std::lock_guard<std::mutex> guard(channelZero);
    // The number is used up even if the gate then refuses the packets; the first burst is 1.
    const std::vector<uint8_t> message = soak::BurstMessage(++bursts, length);
    const auto packets = compress ? kit::CutIntoPackets(0, GzipWithZlib(message), FlagCompressed)
                                  : kit::CutIntoPackets(0, message);
    for (const auto& packet : packets) {
        if (!Deliver(packet.data(), slot, "RecvPacket (burst)")) {
            return;
        }
    }
}

void SoakSide::SendHostileOnChannelZero(const std::vector<std::vector<uint8_t>>& packets,
                                        SoakWatchdog::Slot& slot) {
    std::lock_guard<std::mutex> guard(channelZero);
    for (const auto& packet : packets) {
        if (!Deliver(packet.data(), slot, "RecvPacket (hostile, channel 0)")) {
            return;
        }
    }
}

SoakLink::SoakLink(SoakSide& to, SoakWatchdog::Slot& slot, uint64_t seed)
    : to(to), slot(slot), random(seed) {}

void SoakLink::DropFor(std::chrono::milliseconds milliseconds) {
    // Replaces a request that Carry has not taken yet; drops do not add up.
    dropRequested.store(milliseconds.count());
}

void SoakLink::HostileAfterNextMessage() {
    hostileRequested.fetch_add(1);
}

void SoakLink::Carry(const uint8_t* packet, int length) {
    const auto now = std::chrono::steady_clock::now();
    // The exchange takes each request once, and its time runs from this packet: 200 ms taken at
    // 1000 drops packets until 1200. A request taken during a drop moves the end.
    if (const int64_t drop = dropRequested.exchange(0); drop > 0) {
        dropUntil = now + std::chrono::milliseconds(drop);
        dropping = true;
    }
    if (now < dropUntil) {
        return;
    }
    // The mark comes when the link is back, not when it goes: the server
    // program that sees the gap may be a run that started during the drop.
    if (dropping) {
        dropping = false;
        to.SendOnChannelZero(soak::CommandMessage("mark"), false, slot, "RecvPacket (mark after a drop)");
    }
    to.Deliver(packet, slot, "RecvPacket (relay)");
    const uint16_t flags =
        length >= PeerPacketHeader::Size ? wire::ReadU16(packet + PeerPacketHeader::FlagsOffset) : 0;
    // A packet shorter than the header has flags 0 and stops here, so its channel is not read.
    if ((flags & FlagLast) && hostileRequested.load() > 0) {
        hostileRequested.fetch_sub(1);
        const uint16_t channel = wire::ReadU16(packet + PeerPacketHeader::ChannelOffset);
        // A channel-0 message uses up the request without any hostile packets.
        if (channel == 0) {
            return;
        }
        for (const auto& hostile : HostileStreamPackets(random, channel)) {
            if (!to.Deliver(hostile.data(), slot, "RecvPacket (hostile, after a message)")) {
                return;
            }
        }
    }
}

}  // namespace mirel_rdp::test_support
