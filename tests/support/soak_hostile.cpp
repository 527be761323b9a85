/*
 * Builds malformed or unwelcome peer traffic from a random generator that the caller owns. One
 * draw picks the kind of fault and further draws its sizes and bytes. Some kinds spoil a packet's
 * header; others cut a message properly and put the fault in the message itself. Channel 0 adds
 * well-formed messages of types that matter there, and otherwise falls back on the stream kinds.
 */
#include "support/soak_hostile.h"

#include <algorithm>
#include <string>

#include "kit/packet_cutter.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/peer_packets.h"
#include "support/server_fixture.h"
#include "transport/mirel_rdp_channel.h"
#include "transport/peer_packet.h"

namespace mirel_rdp::test_support {
namespace {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<Bytes>;

Bytes RandomBytes(std::mt19937_64& random, size_t size) {
    Bytes bytes(size);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// From 0 to limit - 1; the limit must be positive, as zero would divide by zero.
int32_t Below(std::mt19937_64& random, int32_t limit) {
    return static_cast<int32_t>(random() % static_cast<uint64_t>(limit));
}

// A packet whose length field says `claimed`, in a buffer that holds that
// many bytes.
Bytes WithClaimedLength(Bytes packet, int32_t claimed) {
    // Both resizes can only grow the packet. A claim of -1 or 5 leaves its bytes as they are,
    // while a claim of 5000 pads a shorter packet with zeros to 5000, so a reader that believes
    // the field stays inside the buffer. The field is written last, since a resize may move the
    // data.
    packet.resize(std::max<size_t>(packet.size(), claimed > 0 ? static_cast<size_t>(claimed) : 0));
    packet.resize(std::max<size_t>(packet.size(), PeerPacketHeader::Size));
    wire::WriteI32(packet.data() + PeerPacketHeader::LengthOffset, claimed);
    return packet;
}

// A message the client must refuse on `channel`: its header disagrees with
// what arrives (length, or channel).
Bytes Disagreeing(std::mt19937_64& random, uint16_t channel) {
    // Lengths run from 16 to 3015. For a length of 100 the header then claims 101 to 200, or else
    // keeps the length and names the next channel.
    const int32_t length = 16 + Below(random, 3000);
    Bytes message = MakePipeMessage(channel, length, static_cast<uint32_t>(random()), random() % 2 == 0);
    if (random() % 2 == 0) {
        wire::WriteI32(message.data() + PipeMessageHeader::LengthOffset, length + 1 + Below(random, 100));
    } else {
        wire::WriteU16(message.data() + PipeMessageHeader::ChannelOffset, static_cast<uint16_t>(channel + 1));
    }
    return message;
}

Packets PacketsOf(const Bytes& data, uint16_t channel, uint16_t flags) {
    return kit::CutIntoPackets(channel, data, flags);
}

}  // namespace

Packets HostileStreamPackets(std::mt19937_64& random, uint16_t channel) {
    const int32_t payload = Below(random, MaxFragmentPayload + 1);
    switch (random() % 10) {
        // Claims too short for a header, or negative. The buffer still holds a whole header, so
        // the fault is in the field alone.
        case 0: {
            static constexpr int32_t shortLengths[] = {-1, 0, 5, 6, 15};
            return {WithClaimedLength(MakePacket(channel, FlagFirst, 0, 0, {}),
                                      shortLengths[random() % std::size(shortLengths)])};
        }
        // A continuation without FlagFirst, at a random offset below 1 MiB.
        case 1:
            return {MakePacket(channel, 0, Below(random, 1 << 20), 0,
                               RandomBytes(random, static_cast<size_t>(payload)))};
        case 2: {
            // Either -1 to -1000, or 1 to 1000 above the largest size that may be announced.
            const int32_t announced = random() % 2 == 0
                                          ? -1 - Below(random, 1000)
                                          : MirelRdpChannel::MaxAnnouncedSize + 1 + Below(random, 1000);
            return {MakePacket(channel, FlagFirst, 0, announced,
                               RandomBytes(random, static_cast<size_t>(payload)))};
        }
        case 3:
            // A huge message announced, a few bytes of it sent, never ended.
            return {MakePacket(channel, FlagFirst, 0, (150 << 20) + Below(random, 1 << 20),
                               RandomBytes(random, MaxFragmentPayload)),
                    MakePacket(channel, 0, MaxFragmentPayload, 0,
                               RandomBytes(random, static_cast<size_t>(payload)))};
        case 4:
            // The packets themselves are cut correctly; the disagreement shows once the message is
            // put together.
            return PacketsOf(Disagreeing(random, channel), channel, 0);
        case 5: {
            // Random bytes marked as compressed, in correctly cut packets: the fault comes to
            // light when they are inflated.
            Bytes garbage = RandomBytes(random, 16 + static_cast<size_t>(payload));
            return PacketsOf(garbage, channel, FlagCompressed);
        }
        case 6: {
            // Inflates well (up to 1 MiB of zeros), then disagrees.
            const int32_t length = 16 + Below(random, 1 << 20);
            // The channel inside differs from the one it travels on: 1 gives 2, 31 wraps to 1, and
            // 0 gives 1.
            Packets packets = PacketsOf(GzipZeroMessage(static_cast<uint16_t>(channel % 31 + 1), length),
                                        channel, FlagCompressed);
            // Dropping the second packet leaves a gap in the middle. It takes at least three, so
            // that the first and last packets remain.
            if (packets.size() > 2 && random() % 2 == 0) {
                packets.erase(packets.begin() + 1);
            }
            return packets;
        }
        case 7: {
            // The count in the last packet is wrong.
            Packets packets = PacketsOf(RandomBytes(random, 3000), channel, 0);
            // Writes a count from 4 to 8.
            wire::WriteI32(packets.back().data() + PeerPacketHeader::SizeOrCountOffset,
                           2 + Below(random, 5) + 2);
            return packets;
        }
        case 8:
            // Channels 32 to 60031, above the stream range, each message complete in a single
            // packet.
            return {MakePacket(static_cast<uint16_t>(32 + Below(random, 60000)), FlagFirst | FlagLast, 0, 0,
                               RandomBytes(random, static_cast<size_t>(payload)))};
        default:
            return {
                WithClaimedLength(MakePacket(channel, FlagFirst | FlagLast, 0, 0, RandomBytes(random, 64)),
                                  PeerPacketHeader::Size + MaxFragmentPayload + 1 + Below(random, 3000))};
    }
}

Packets HostileChannelZeroPackets(std::mt19937_64& random) {
    switch (random() % 4) {
        case 0: {
            static constexpr uint16_t refused[] = {MsgCreateDisk,   MsgDestoryDisk,
                                                   MsgDestoryDisks, MsgAddSharedDirectory,
                                                   MsgServerLog,    MsgReplyFlag | MsgCreateDisk};
            // These arrive whole and correctly cut, so it is their type that the client has to
            // stop.
            return PacketsOf(PipeMessage(0, refused[random() % std::size(refused)], RandomBytes(random, 40)),
                             0, 0);
        }
        case 1: {
            // The random number makes each stranger's text differ from the last, barring a
            // repeated draw.
            const std::string text = "stranger " + std::to_string(random());
            return PacketsOf(PipeMessage(0, MsgPeerRequest, Bytes(text.begin(), text.end())), 0, 0);
        }
        case 2:
            return PacketsOf(PipeMessage(0, MsgControlCode, {static_cast<uint8_t>(random())}), 0, 0);
        default:
            return HostileStreamPackets(random, 0);
    }
}

}  // namespace mirel_rdp::test_support
