// A hostile peer feeding a live client, whose server process runs: whatever
// arrives, the client lives, what its reassembly holds follows the bytes that
// actually arrived, and a well-formed message after the garbage reaches the
// server process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "kit/packet_cutter.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/bounded_call.h"
#include "support/peer_packets.h"
#include "support/process_census.h"
#include "support/reliability_counts.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"
#include "transport/mirel_rdp_channel.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {
namespace {

using test_support::ClientUnderTest;
using test_support::ObservedState;
using test_support::ReadingObserver;

using Bytes = std::vector<uint8_t>;

// What the --watch server answers: the 16 bytes of the mark.
std::string MarkText(uint32_t number) {
    char text[17];
    std::snprintf(text, sizeof text, "MRDPMARK%08x", number);
    return text;
}

enum class MarkShape { OnePacket, ThreePackets, Compressed };

Bytes MarkMessage(uint16_t channel, uint32_t number, MarkShape shape) {
    const std::string mark = MarkText(number);
    Bytes body(mark.begin(), mark.end());
    if (shape != MarkShape::OnePacket) {
        // Text, so that gzip shrinks it; never another mark.
        for (size_t i = 0; body.size() < 3000; ++i) {
            body.push_back(static_cast<uint8_t>('a' + i % 7));
        }
    }
    // A type that a peer may send on channel 0 too.
    return test_support::PipeMessage(channel, MsgPeerRequest, body);
}

std::vector<Bytes> MarkPackets(uint16_t channel, uint32_t number, MarkShape shape) {
    const Bytes message = MarkMessage(channel, number, shape);
    if (shape == MarkShape::Compressed) {
        return kit::CutIntoPackets(channel, test_support::GzipWithZlib(message), FlagCompressed);
    }
    return kit::CutIntoPackets(channel, message);
}

class HostilePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        client->StartServer(test_support::ServerCommandLine({"--watch"}).c_str(), false);
        if (!test_support::WaitForStarts(observer, 1)) {
            test_support::AbandonTest("the watching server was not launched");
        }
    }

    void TearDown() override {
        test_support::FinishesWithin(std::chrono::seconds(60), "StopServer",
                                     [this] { client->StopServer(); });
        EXPECT_EQ(observer.Snapshot().stops, 1) << "the server process ended while the peer was hostile";
    }

    // Counts the payload that reached each channel, as the bound for what
    // the channel may hold.
    void Feed(int channel, const Bytes& packet) {
        const int32_t length = wire::ReadI32(packet.data());
        const int target =
            channel == -1 ? wire::ReadU16(packet.data() + PeerPacketHeader::ChannelOffset) : channel;
        if (target >= 0 && target < ChannelCount && length > PeerPacketHeader::Size) {
            received[static_cast<size_t>(target)] += static_cast<size_t>(length - PeerPacketHeader::Size);
        }
        client->RecvPacket(channel, reinterpret_cast<const char*>(packet.data()));
    }

    // The next mark, sent on `channel`, reaches the server process.
    void ExpectMarkDelivered(uint16_t channel, MarkShape shape) {
        const uint32_t number = nextMark++;
        for (const Bytes& packet : MarkPackets(channel, number, shape)) {
            Feed(channel, packet);
        }
        const std::string mark = MarkText(number);
        const bool arrived = observer.WaitUntil([&](const ObservedState& s) {
            return std::any_of(s.messages.rbegin(), s.messages.rend(),
                               [&](const test_support::ReceivedMessage& m) {
                                   return test_support::BodyText(m.bytes) == mark;
                               });
        });
        EXPECT_TRUE(arrived) << "mark " << number << " on channel " << channel << " was not delivered";
        if (!arrived) {
            test_support::AbandonTest("a well-formed message after garbage was lost");
        }
    }

    // Every channel holds at most twice what reached it (a growing buffer's
    // spare room), never what was announced.
    void ExpectHoldingFollowsArrivals() {
        for (size_t channel = 0; channel < ChannelCount; ++channel) {
            const auto& entry = client.Core().channels[channel];
            if (entry) {
                EXPECT_LE(entry->buffer.capacity(), 2 * received[channel] + 64) << "channel " << channel;
            }
        }
    }

    size_t HeldBytes() {
        size_t held = 0;
        for (const auto& entry : client.Core().channels) {
            if (entry) {
                held += entry->buffer.capacity();
            }
        }
        return held;
    }

    ReadingObserver observer;
    ClientUnderTest client{&observer};
    size_t received[ChannelCount] = {};
    uint32_t nextMark = 1;
};

// First packets announcing the largest sizes, again and again on every
// channel, some followed by a packet at the far end of what they announced:
// the client holds what arrived, not what was announced, and every channel
// still delivers.
TEST_F(HostilePeerTest, HugeAnnouncementsAgainAndAgainCostOnlyWhatArrived) {
    const int rounds = test_support::PlannedCount({400, 150, 60, 20, 4000});
    const test_support::ProcessCensus before = test_support::TakeCensus();
    const int32_t announced[] = {MirelRdpChannel::MaxAnnouncedSize, MaxMessageLength, MaxMessageLength / 2,
                                 0x7FFFFFFF, 150 * 1024 * 1024};
    const Bytes payload(MaxFragmentPayload, 0x5A);
    for (int round = 0; round < rounds; ++round) {
        const int32_t size = announced[static_cast<size_t>(round) % std::size(announced)];
        for (uint16_t channel = 0; channel < ChannelCount; ++channel) {
            Feed(channel, test_support::MakePacket(channel, FlagFirst, 0, size, payload));
            if (round % 3 == 1) {
                // The far end: the last bytes of the announced size.
                Feed(channel, test_support::MakePacket(channel, 0, size - MaxFragmentPayload, 0, payload));
            } else if (round % 3 == 2) {
                Feed(channel,
                     test_support::MakePacket(channel, FlagLast, size - MaxFragmentPayload, 2, payload));
            }
        }
    }
    ExpectHoldingFollowsArrivals();
    EXPECT_LE(HeldBytes(), static_cast<size_t>(ChannelCount) * 64 * 1024);
    const test_support::ProcessCensus after = test_support::TakeCensus();
    if (before.residentBytes && after.residentBytes && *after.residentBytes > *before.residentBytes) {
        // A client that made room for what was announced would have touched
        // gigabytes by now.
        EXPECT_LT(*after.residentBytes - *before.residentBytes, size_t{256} * 1024 * 1024);
    }
    for (uint16_t channel = 0; channel < ChannelCount; ++channel) {
        ExpectMarkDelivered(channel, channel % 2 == 0 ? MarkShape::ThreePackets : MarkShape::Compressed);
    }
}

// Packets with random flags, offsets, counts, sizes and lengths (also shorter
// than a header, and through channel -1), then a well-formed message on the
// same channel, which must reach the server process.
Bytes GarbagePacket(std::mt19937& random, uint16_t channel) {
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int32_t edges[] = {0,
                             1,
                             16,
                             1119,
                             1120,
                             1121,
                             2240,
                             -1,
                             INT32_MIN,
                             INT32_MAX,
                             MaxMessageLength,
                             MirelRdpChannel::MaxAnnouncedSize,
                             MirelRdpChannel::MaxAnnouncedSize + 1};
    auto edge = [&] {
        return pick(0, 2) == 0 ? static_cast<int32_t>(random())
                               : edges[static_cast<size_t>(pick(0, static_cast<int>(std::size(edges)) - 1))];
    };
    const size_t payloadSize = static_cast<size_t>(pick(0, 3) == 0 ? pick(0, 16) : pick(0, 1200));
    Bytes payload(payloadSize);
    for (uint8_t& byte : payload) {
        byte = static_cast<uint8_t>(random());
    }
    const int32_t offset = pick(0, 1) == 0 ? pick(0, 4) * 1120 : edge();
    Bytes packet =
        test_support::MakePacket(channel, static_cast<uint16_t>(pick(0, 7)), offset, edge(), payload);
    if (pick(0, 9) == 0) {
        // A length field that claims less than the packet holds, down to
        // nothing at all.
        wire::WriteI32(packet.data(), pick(-20, static_cast<int>(packet.size())));
    }
    return packet;
}

TEST_F(HostilePeerTest, RandomPacketStreamsThenAWellFormedMessageIsDelivered) {
    const int rounds = test_support::PlannedCount({300, 120, 60, 20, 3000});
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const MarkShape shapes[] = {MarkShape::OnePacket, MarkShape::ThreePackets, MarkShape::Compressed};
    for (int round = 0; round < rounds; ++round) {
        const uint16_t channel = static_cast<uint16_t>(random() % ChannelCount);
        const int garbage = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < garbage; ++i) {
            Feed(random() % 4 == 0 ? -1 : channel, GarbagePacket(random, channel));
        }
        ExpectMarkDelivered(channel, shapes[static_cast<size_t>(round) % std::size(shapes)]);
        ExpectHoldingFollowsArrivals();
    }
}

// A gzip stream that inflates to far more than it is, and streams whose
// trailers lie: the honest message after each still arrives.
TEST_F(HostilePeerTest, LyingCompressedMessagesThenAWellFormedOneIsDelivered) {
    const Bytes bomb = test_support::GzipZeros(8 * 1024 * 1024);
    ASSERT_GT(bomb.size(), 4u);
    const auto withTrailer = [&](uint32_t size) {
        Bytes stream = bomb;
        const size_t at = stream.size() - 4;
        for (size_t i = 0; i < 4; ++i) {
            stream[at + i] = static_cast<uint8_t>(size >> (8 * i));
        }
        return stream;
    };
    std::vector<Bytes> streams = {bomb, withTrailer(1000), withTrailer(0xFFFFFFFF)};
    Bytes cut(bomb.begin(), bomb.begin() + static_cast<std::ptrdiff_t>(bomb.size() / 2));
    streams.push_back(cut);
    streams.push_back(Bytes{0x1F, 0x8B});
    for (size_t i = 0; i < streams.size(); ++i) {
        const uint16_t channel = static_cast<uint16_t>(3 + i);
        for (const Bytes& packet : kit::CutIntoPackets(channel, streams[i], FlagCompressed)) {
            Feed(channel, packet);
        }
        ExpectMarkDelivered(channel, MarkShape::Compressed);
    }
}

// A forged message of the kind the row names, then an honest one, on one
// live client whose server program records what it reads: only the honest
// messages reach it, in order and intact, and each forgery costs one line.
struct Forgery {
    const char* name;
    uint16_t channel;
    std::vector<uint8_t> message;
    bool compress;
};

std::vector<uint8_t> WithLength(std::vector<uint8_t> message, int32_t length) {
    wire::WriteI32(message.data() + PipeMessageHeader::LengthOffset, length);
    return message;
}

TEST(ForgedPeerMessageTest, NoForgeryReachesTheServerProgramAndEachHonestMessageDoes) {
    const std::string folder = "/etc";
    Bytes names(folder.begin(), folder.end());
    names.push_back(0);
    const Bytes body40(24, 0x11);
    const std::vector<Forgery> forgeries = {
        {"share a folder", 0, test_support::PipeMessage(0, MsgAddSharedDirectory, Bytes(20, 0)), false},
        {"share a folder, compressed", 0,
         test_support::PipeMessage(0, MsgAddSharedDirectory, Bytes(3000, 'e')), true},
        {"create a disk", 0, test_support::PipeMessage(0, MsgCreateDisk, names), false},
        {"reply to a create", 0, test_support::PipeMessage(0, 0x8001, body40), false},
        {"destroy all disks", 0, test_support::PipeMessage(0, MsgDestoryDisks), false},
        {"length 4112 on 16 bytes", 2, WithLength(test_support::PipeMessage(2, 0), 4112), false},
        {"length below a header", 2, WithLength(test_support::PipeMessage(2, 0, body40), 8), false},
        {"length above the message", 2, WithLength(test_support::PipeMessage(2, 0, body40), 41), false},
        {"length above the message, compressed", 2,
         WithLength(test_support::PipeMessage(2, 0, Bytes(3000, 'l')), 4000), true},
        {"header of another channel", 4, test_support::PipeMessage(3, 0, body40), false},
    };

    test_support::TempFile record("forged");
    test_support::RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(test_support::ServerCommandLine({"--record", record.Path()}).c_str(), false);
    ASSERT_TRUE(test_support::WaitForStarts(observer, 1));

    std::vector<Bytes> honest;
    for (size_t i = 0; i < forgeries.size(); ++i) {
        const Forgery& forgery = forgeries[i];
        const auto data = forgery.compress ? test_support::GzipWithZlib(forgery.message) : forgery.message;
        for (const Bytes& packet :
             kit::CutIntoPackets(forgery.channel, data, forgery.compress ? FlagCompressed : 0)) {
            client->RecvPacket(forgery.channel, reinterpret_cast<const char*>(packet.data()));
        }
        const std::string text = "honest after " + std::string(forgery.name);
        honest.push_back(test_support::PipeMessage(forgery.channel, forgery.channel == 0 ? MsgPeerRequest : 1,
                                                   Bytes(text.begin(), text.end())));
        for (const Bytes& packet : test_support::PacketsOfMessage(honest.back(), i % 2 == 0)) {
            client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
        }
    }
    test_support::FinishesWithin(std::chrono::seconds(60), "StopServer", [&] { client->StopServer(); });

    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    const std::vector<Bytes>& recorded = run.messages;
    EXPECT_TRUE(run.complete);
    ASSERT_EQ(recorded.size(), honest.size());
    for (size_t i = 0; i < honest.size(); ++i) {
        EXPECT_TRUE(recorded[i] == honest[i]) << "after the forgery to " << forgeries[i].name;
    }
    size_t dropLines = 0;
    for (const std::string& line : observer.Snapshot().logs) {
        dropLines += line.rfind("[MirelRdpClient] recv, ", 0) == 0;
    }
    EXPECT_EQ(dropLines, forgeries.size());
}

}  // namespace
}  // namespace mirel_rdp
