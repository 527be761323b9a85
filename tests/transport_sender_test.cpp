/*
 * Drives the peer sender through recording clients and checks the packets that reach their
 * observers. A message goes in through SendToPeer, is compressed once it exceeds 1120 bytes, is
 * cut into payloads behind 16-byte headers, and comes back out of the observer as recorded
 * SendData calls. The tests then compare header fields, join the payloads and inflate them to
 * recover the message. Slicing and compression are also called directly, without a client. Tests
 * that depend on the compression pool's size set its environment variable before a client exists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/bounded_call.h"
#include "support/byte_text.h"
#include "support/environment_variable.h"
#include "support/gzip_decoder.h"
#include "support/peer_packets.h"
#include "support/recording_client.h"
#include "support/recording_observer.h"
#include "transport/deflate_states.h"
#include "transport/peer_packet.h"
#include "transport/peer_sender.h"
#include "transport/shared_compression_pool.h"

namespace mirel_rdp {
namespace {

using test_support::GunzipWithZlib;
using test_support::HeaderOf;
using test_support::JoinPayloads;
using test_support::LibraryLine;
using test_support::MakePipeMessage;
using test_support::ObserverCall;
using test_support::RecordingClient;
using test_support::RecordingObserver;
using test_support::ToHex;
using Bytes = std::vector<uint8_t>;

// Expected header fields of one packet. The channel is not part of it, so tests that care about
// the channel check it separately.
struct PacketShape {
    int32_t length;
    uint16_t flags;
    int32_t offset;
    // The first packet carries the total number of bytes being sent, the last one the packet
    // count, and those between carry 0. When one packet is both first and last, the count wins and
    // the value is 1.
    int32_t sizeOrCount;
};

void ExpectShapes(const std::vector<Bytes>& packets, const std::vector<PacketShape>& shapes) {
    // A fatal failure here leaves only this helper, not the calling test. It still keeps the loop
    // from indexing past the shorter vector.
    ASSERT_EQ(packets.size(), shapes.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const PeerPacketHeader header = HeaderOf(packets[i]);
        // The length field covers header and payload together, so it has to equal the size of the
        // whole recorded packet.
        EXPECT_EQ(static_cast<size_t>(header.length), packets[i].size());
        EXPECT_EQ(header.length, shapes[i].length);
        EXPECT_EQ(header.flags, shapes[i].flags);
        EXPECT_EQ(header.offset, shapes[i].offset);
        EXPECT_EQ(header.sizeOrCount, shapes[i].sizeOrCount);
    }
}

class SenderTest : public ::testing::Test {
protected:
    RecordingObserver observer;
    // Declared after the observer because it takes its address. Members are destroyed in reverse,
    // so the client is gone before the observer it points to.
    RecordingClient client{&observer};

    void Send(const Bytes& message) {
        client.SendToPeer(message.data(), static_cast<int32_t>(message.size()));
    }
};

struct UncompressedCase {
    int32_t length;
    uint16_t channel;
};

// Reuses the client and observer of SenderTest and adds the parameter, which is why the parameter
// interface is a second base.
class UncompressedMessageTest : public SenderTest, public ::testing::WithParamInterface<UncompressedCase> {};

TEST_P(UncompressedMessageTest, LeavesAsOneFirstAndLastPacketCarryingTheMessage) {
    const Bytes message = MakePipeMessage(GetParam().channel, GetParam().length, 1, true);
    Send(message);
    const auto calls = observer.CallsOf(ObserverCall::SendData);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].channel, GetParam().channel);
    EXPECT_EQ(calls[0].reserved, 0);
    // A message of 1120 bytes, the largest that fits one payload, gives length 1136 with flags 3,
    // offset 0 and count 1.
    ExpectShapes({calls[0].bytes}, {{GetParam().length + 16, FlagFirst | FlagLast, 0, 1}});
    EXPECT_EQ(HeaderOf(calls[0].bytes).channel, GetParam().channel);
    EXPECT_EQ(ToHex(JoinPayloads({calls[0].bytes})), ToHex(message));
    EXPECT_TRUE(observer.LogLines().empty());
}

// The sizes run up to the full payload of 1120 bytes, and channel 65535 is the largest value its
// 16-bit field can hold.
INSTANTIATE_TEST_SUITE_P(UpToOnePayload, UncompressedMessageTest,
                         ::testing::Values(UncompressedCase{16, 3}, UncompressedCase{100, 0},
                                           UncompressedCase{1120, 9}, UncompressedCase{1120, 65535}));

// One byte past the payload limit is enough to switch compression on. Flags 7 are first (1), last
// (2) and compressed (4) together.
TEST_F(SenderTest, MessageOf1121BytesIsCompressedIntoOnePacketWithFlagsSeven) {
    const Bytes message = MakePipeMessage(4, 1121, 2, true);
    LargeBuffer stream;
    DeflateStates own;
    // Compresses the same message directly, with states separate from the client's, to get the
    // reference stream. The sender has to produce identical bytes.
    ASSERT_EQ(GzipCompress(message.data(), 1121, own, stream), 0);
    // Precondition for expecting a single packet: a longer stream would need a second one.
    ASSERT_LE(stream.size(), 1120u);

    Send(message);

    const auto packets = observer.Packets();
    ExpectShapes(packets, {{static_cast<int32_t>(stream.size()) + 16, 7, 0, 1}});
    EXPECT_EQ(ToHex(JoinPayloads(packets)), ToHex(stream));
    EXPECT_EQ(ToHex(GunzipWithZlib(JoinPayloads(packets))), ToHex(message));
}

TEST_F(SenderTest, EveryPacketOfACompressedMessageCarriesTheMessagesChannel) {
    const Bytes message = MakePipeMessage(5, 4000, 3, false);
    Send(message);
    const auto calls = observer.CallsOf(ObserverCall::SendData);
    // Data that barely compresses keeps the stream near 4000 bytes. Three payloads hold 3360 bytes
    // and four hold 4480, so four packets are needed.
    ASSERT_EQ(calls.size(), 4u);
    std::vector<Bytes> packets;
    for (const auto& call : calls) {
        EXPECT_EQ(call.channel, 5);
        EXPECT_EQ(call.reserved, 0);
        EXPECT_EQ(HeaderOf(call.bytes).channel, 5);
        EXPECT_TRUE(HeaderOf(call.bytes).flags & FlagCompressed);
        packets.push_back(call.bytes);
    }
    EXPECT_EQ(ToHex(GunzipWithZlib(JoinPayloads(packets))), ToHex(message));
}

TEST_F(SenderTest, AllPacketsOfOneMessageAreBuiltInOneBuffer) {
    Send(MakePipeMessage(2, 10000, 4, false));
    const auto calls = observer.CallsOf(ObserverCall::SendData);
    ASSERT_GT(calls.size(), 1u);
    for (const auto& call : calls) {
        // Compares the recorded data pointers, not the contents: each packet has to be handed over
        // at the same address as the first. An observer that keeps a packet after the call
        // therefore has to copy it.
        EXPECT_EQ(call.pointers.at(0), calls[0].pointers.at(0));
    }
}

// The slicing alone, for data whose compression state is given.
struct SliceCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    size_t size;
    bool compressed;
    std::vector<PacketShape> shapes;
};

// Found by GoogleTest when it prints a parameter, so a failure shows the row's name instead of a
// dump of its bytes.
void PrintTo(const SliceCase& row, std::ostream* out) {
    *out << row.name;
}

class SliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceTest, CutsInOrderWithFlagsOffsetsAndSizeOrCount) {
    RecordingObserver observer;
    Bytes data(GetParam().size);
    for (size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats every 256 bytes, but 1120 is not a multiple of 256, so neighbouring
        // payloads start with different values and a swapped or repeated slice shows up.
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    SendPackets(observer, 12, data.data(), data.size(), GetParam().compressed);
    const auto packets = observer.Packets();
    ExpectShapes(packets, GetParam().shapes);
    EXPECT_EQ(ToHex(JoinPayloads(packets)), ToHex(data));
    for (const auto& call : observer.CallsOf(ObserverCall::SendData)) {
        EXPECT_EQ(call.channel, 12);
    }
}

// For 2500 bytes the slices are 1120, 1120 and 260, giving lengths 1136, 1136 and 276 at offsets
// 0, 1120 and 2240. The compressed rows add 4 to each flag value. An exact multiple such as 2240
// ends with a full packet, with no empty one after it, and zero bytes produce no packet at all.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SliceTest,
    ::testing::Values(SliceCase{"UncompressedFallbackOf2500Bytes",
                                2500,
                                false,
                                {{1136, 1, 0, 2500}, {1136, 0, 1120, 0}, {276, 2, 2240, 3}}},
                      SliceCase{"GzipStreamOf3000Bytes",
                                3000,
                                true,
                                {{1136, 5, 0, 3000}, {1136, 4, 1120, 0}, {776, 6, 2240, 3}}},
                      SliceCase{"ExactlyTwoPayloads", 2240, false, {{1136, 1, 0, 2240}, {1136, 2, 1120, 2}}},
                      SliceCase{"OneByte", 1, true, {{17, 7, 0, 1}}}, SliceCase{"Nothing", 0, false, {}}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

// With a pool of one thread every message is one stream, as it always was.
class SingleStreamSenderTest : public ::testing::Test {
protected:
    // Must come before the lease and the client, so that the variable is set before either can
    // cause the pool size to be read. It is also destroyed last.
    test_support::ScopedEnvironmentVariable threads{CompressionThreadsVariable, "1"};
    CompressionPoolLease lease;
    RecordingObserver observer;
    RecordingClient client{&observer};

    void Send(const Bytes& message) {
        client.SendToPeer(message.data(), static_cast<int32_t>(message.size()));
    }
};

// Incompressible data grows by a few bytes per deflate block: a long enough
// message needs more than 64 bytes of room and goes out as it is.
TEST_F(SingleStreamSenderTest, MessageWhoseStreamDoesNotFitGoesOutUncompressedAfterSizeCheckLine) {
    const Bytes message = MakePipeMessage(6, 600000, 5, false);
    LargeBuffer stream;
    DeflateStates own;
    // Confirms that this message really overflows the room for its stream, so the test cannot pass
    // without taking the fallback path.
    EXPECT_EQ(GzipCompress(message.data(), static_cast<int32_t>(message.size()), own, stream), -1);
    // Drops whatever was recorded so far, so the single log line expected below can only come from
    // the send.
    observer.Clear();

    Send(message);

    EXPECT_EQ(observer.LogLines(),
              std::vector<std::string>{LibraryLine("[MirelRdpClient] compress, size check error\n")});
    const auto packets = observer.Packets();
    // Division rounded up: 601119 / 1120 gives 536 packets, the last of them carrying 800 bytes.
    ASSERT_EQ(packets.size(), (message.size() + 1119) / 1120);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_FALSE(HeaderOf(packets[i]).flags & FlagCompressed) << i;
    }
    EXPECT_EQ(HeaderOf(packets.front()).sizeOrCount, 600000);
    EXPECT_EQ(HeaderOf(packets.back()).sizeOrCount, static_cast<int32_t>(packets.size()));
    // Compared as a plain boolean, so a mismatch does not print 600000 bytes.
    EXPECT_TRUE(JoinPayloads(packets) == message);
}

TEST(GzipCompressTest, StreamEndsWithTheInputSizeAndInflatesToTheInput) {
    const Bytes message = MakePipeMessage(1, 50000, 6, true);
    LargeBuffer stream;
    DeflateStates own;
    ASSERT_EQ(GzipCompress(message.data(), 50000, own, stream), 0);
    // A gzip header takes at least 10 bytes and the trailer 8. This also keeps the reads of the
    // first two and last four bytes in range.
    ASSERT_GE(stream.size(), 18u);
    EXPECT_LT(stream.size(), message.size());
    EXPECT_EQ(stream[0], 0x1F);
    EXPECT_EQ(stream[1], 0x8B);
    // The last four bytes of a gzip stream hold the uncompressed size modulo 2^32, which here is
    // the size itself.
    EXPECT_EQ(wire::ReadU32(stream.data() + stream.size() - 4), 50000u);
    EXPECT_EQ(ToHex(GunzipWithZlib(stream)), ToHex(message));
}

TEST_F(SenderTest, MessageTooShortForItsChannelIsDroppedWithOneLine) {
    const Bytes message = MakePipeMessage(1, 16, 7, true);
    // The buffer holds 16 bytes but the call declares 9, and the declared length is what decides.
    // Nine is one below the smallest accepted length.
    client.SendToPeer(message.data(), 9);
    EXPECT_TRUE(observer.Packets().empty());
    EXPECT_EQ(observer.LogLines(),
              std::vector<std::string>{LibraryLine("[MirelRdpClient] send, message too short 9\n")});
}

TEST_F(SenderTest, TenBytesAreEnoughForTheChannel) {
    Bytes message = MakePipeMessage(0x1234, 16, 7, true);
    // Cutting to ten bytes leaves the channel readable. Its two bytes differ, so reading them in
    // the wrong order would change the value.
    message.resize(10);
    Send(message);
    const auto calls = observer.CallsOf(ObserverCall::SendData);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].channel, 0x1234);
    // The 16-byte header plus 10 bytes of message makes 26.
    ExpectShapes({calls[0].bytes}, {{26, 3, 0, 1}});
}

TEST(SenderWithoutObserverTest, MakesNoCallAndWritesNoLine) {
    RecordingClient silent(nullptr);
    RecordingObserver newest;
    // Created after the silent client, so an event wrongly routed to the most recent client's
    // observer would be recorded there.
    RecordingClient witness(&newest);
    const Bytes message = MakePipeMessage(3, 5000, 8, true);
    silent.SendToPeer(message.data(), static_cast<int32_t>(message.size()));
    EXPECT_TRUE(newest.AllCalls().empty());
}

TEST_F(SenderTest, CompressedPayloadsDecodeWithTheGzipProgram) {
    // The check depends on an external program, so it is skipped where that program cannot run.
    if (!test_support::GzipProgramWorks()) {
        GTEST_SKIP() << "no gzip program here";
    }
    const Bytes message = MakePipeMessage(7, 70000, 9, true);
    Send(message);
    const auto packets = observer.Packets();
    ASSERT_GT(packets.size(), 1u);
    ASSERT_TRUE(HeaderOf(packets[0]).flags & FlagCompressed);
    const auto decoded = test_support::GunzipWithProgram(JoinPayloads(packets));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == message) << "decoded " << decoded->size() << " bytes";
}

// The line about a bad pool size reaches onLog while the sender decides on
// the pool; a host may create a client from there, and that client takes a
// lease on the same pool.
TEST(SharedCompressionPoolLogTest, HostMayCreateAClientFromInsideOnLogAboutABadPoolSize) {
    test_support::ScopedEnvironmentVariable threads{CompressionThreadsVariable, "many"};
    RecordingObserver observer;
    IMRDPClient* createdInside = nullptr;
    observer.SetHook([&](const test_support::RecordedCall& call) {
        // The null check limits the hook to one client, even if more lines are logged.
        if (call.call == ObserverCall::Log && createdInside == nullptr) {
            createdInside = IMRDPClient::createNew(nullptr);
        }
    });
    {
        RecordingClient client(&observer);
        // The nested client needs the pool while it is still being decided on. If that deadlocks,
        // the time limit turns the hang into a failure.
        test_support::FinishesWithin(std::chrono::seconds(60), "deciding on the pool with a bad size",
                                     [] { SharedCompressionPool(); });
        ASSERT_NE(createdInside, nullptr);
        createdInside->Release();
    }
    const auto lines = observer.LogLines();
    // Read after both clients are gone: creating the second one must not log the bad size again.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].rfind(LibraryLine("[MirelRdpClient] MIREL_RDP_COMPRESSION_THREADS \"many\" is not"), 0), 0u)
        << lines[0];
}

}  // namespace
}  // namespace mirel_rdp
