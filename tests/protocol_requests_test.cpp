/*
 * Checks the bytes of each request a client sends to the server, together with the log line it
 * writes. A table covers the first request of a new client, where the complete message is known in
 * advance, and separate tests cover what spans several requests: the shared id sequence and the
 * control code, which goes to the peer as well. RecordingClient keeps the server messages and
 * RecordingObserver keeps the log lines and peer packets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "support/byte_text.h"
#include "support/recording_client.h"
#include "support/recording_observer.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {
namespace {

using test_support::HexBytes;
using test_support::LibraryLine;
using test_support::ObserverCall;
using test_support::RecordingClient;
using test_support::RecordingObserver;
using test_support::ToHex;
using Bytes = std::vector<uint8_t>;

// -1 stands for the operations without a result.
constexpr int NoResult = -1;

struct RequestCase {
    const char* name;
    // Returns the request's own result, or NoResult where the operation has none, so that one
    // table can hold both kinds.
    std::function<int(MirelRdpClient&)> request;
    // The expected message as hex text, header included; multi-byte numbers are little-endian.
    const char* message;
    const char* logLine;
};

void PrintTo(const RequestCase& request, std::ostream* out) {
    *out << request.name;
}

class RequestMessageTest : public ::testing::TestWithParam<RequestCase> {};

// Each case is the first request of a new client, so it carries id 1.
TEST_P(RequestMessageTest, FirstRequestOfNewClientIsByteExactAndLoggedFirst) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    const RequestCase& request = GetParam();

    const int result = request.request(client);

    // A result of 0 means success here; for NoResult there is nothing to check.
    if (result != NoResult) {
        EXPECT_EQ(result, 0);
    }
    const std::vector<Bytes> sent = client.ServerMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0]), ToHex(HexBytes(request.message)));
    EXPECT_EQ(observer.LogLines(), std::vector<std::string>{LibraryLine(request.logLine)});
    // Disk and shared-directory requests go to the server alone; a packet for the peer would show
    // up here.
    EXPECT_TRUE(observer.CallsExceptLog().empty());
}

// Strings follow the fields, each with its zero, and the fields hold running offsets. For "A" and
// "B:" these are 0, 2 and the end 5; the length is 16 + 16 + 5 bytes of strings + 4 closing zeros
// = 41, or 0x29. The shared-directory rows with two strings have five fields, so their strings
// start at byte 36 and no closing zeros follow. A null string is sent like an empty one, as a
// single zero byte, so two nulls give offsets 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestMessageTest,
    ::testing::Values(
        RequestCase{"CreateDisk", [](MirelRdpClient& c) { return c.CreateDisk("A", "B:"); },
                    "4D 43 54 4C 29 00 00 00 00 00 01 00 01 00 00 00"
                    " 00 00 00 00 02 00 00 00 05 00 00 00 00 00 00 00"
                    " 41 00 42 3A 00 00 00 00 00",
                    "[MirelRdpClient]  CreateDisk A, B:\n"},
        RequestCase{"DestoryDisk", [](MirelRdpClient& c) { return c.DestoryDisk("N"); },
                    "4D 43 54 4C 26 00 00 00 00 00 02 00 01 00 00 00"
                    " 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00"
                    " 4E 00 00 00 00 00",
                    "[MirelRdpClient]  DestoryDisk N\n"},
        RequestCase{"DestoryDisksSendsHeaderOnly",
                    [](MirelRdpClient& c) {
                        // The argument appears in the log line but not in the message, which is a
                        // bare 16-byte header.
                        c.DestoryDisks("why");
                        return NoResult;
                    },
                    "4D 43 54 4C 10 00 00 00 00 00 05 00 01 00 00 00",
                    "[MirelRdpClient]  DestoryDisks why\n"},
        RequestCase{"AddSharedDirectoryNullSecondIsEmpty",
                    [](MirelRdpClient& c) { return c.AddSharedDirectory("D", nullptr); },
                    "4D 43 54 4C 27 00 00 00 00 00 09 00 01 00 00 00"
                    " 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 03 00 00 00"
                    " 44 00 00",
                    "[MirelRdpClient]  AddSharedDirectory D, \n"},
        RequestCase{"AddSharedDirectory", [](MirelRdpClient& c) { return c.AddSharedDirectory("D", "pq"); },
                    "4D 43 54 4C 29 00 00 00 00 00 09 00 01 00 00 00"
                    " 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 05 00 00 00"
                    " 44 00 70 71 00",
                    "[MirelRdpClient]  AddSharedDirectory D, pq\n"},
        RequestCase{"RemoveSharedDirectorySendsFirstOnly",
                    [](MirelRdpClient& c) { return c.RemoveSharedDirectory("S", "only logged"); },
                    "4D 43 54 4C 26 00 00 00 00 00 0A 00 01 00 00 00"
                    " 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00"
                    " 53 00 00 00 00 00",
                    "[MirelRdpClient]  RemoveSharedDirectory S, only logged\n"},
        RequestCase{"CreateDiskNullStringsAreEmpty",
                    [](MirelRdpClient& c) { return c.CreateDisk(nullptr, nullptr); },
                    "4D 43 54 4C 26 00 00 00 00 00 01 00 01 00 00 00"
                    " 00 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00"
                    " 00 00 00 00 00 00",
                    "[MirelRdpClient]  CreateDisk , \n"},
        RequestCase{"DestoryDiskNullNameIsEmpty", [](MirelRdpClient& c) { return c.DestoryDisk(nullptr); },
                    "4D 43 54 4C 25 00 00 00 00 00 02 00 01 00 00 00"
                    " 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
                    " 00 00 00 00 00",
                    "[MirelRdpClient]  DestoryDisk \n"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(RequestsTest, RemoveSharedDirectoryBytesDoNotDependOnSecondString) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    client.RemoveSharedDirectory("share", "first");
    client.RemoveSharedDirectory("share", "a much longer second string");
    const std::vector<Bytes> sent = client.ServerMessages();
    ASSERT_EQ(sent.size(), 2u);
    Bytes first = sent[0];
    Bytes second = sent[1];
    EXPECT_EQ(wire::ReadI32(first.data() + 12), 1);
    EXPECT_EQ(wire::ReadI32(second.data() + 12), 2);
    // The id at byte 12 differs by design, 1 and then 2. Setting it to the same value leaves the
    // second string as the one possible source of a difference.
    wire::WriteI32(second.data() + 12, 1);
    EXPECT_EQ(ToHex(first), ToHex(second));
}

TEST(RequestsTest, ControlCodeGoesToServerFirstThenSameBytesToPeerAsOnePacket) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    size_t serverMessagesAtPeerPacket = 0;
    // The hook runs while the packet is being handed over, so the count it takes shows whether the
    // server message had already gone out. It would stay 0 if the packet came first.
    observer.SetHook([&](const test_support::RecordedCall& call) {
        if (call.call == ObserverCall::SendData) {
            serverMessagesAtPeerPacket = client.ServerMessages().size();
        }
    });

    client.SendControlCode(255);

    // 0x14 is 20 bytes: the 16-byte header and the code 255 as a 32-bit number.
    const Bytes expected = HexBytes("4D 43 54 4C 14 00 00 00 00 00 07 00 01 00 00 00 FF 00 00 00");
    const std::vector<Bytes> sent = client.ServerMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0]), ToHex(expected));

    const auto packets = observer.CallsOf(ObserverCall::SendData);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(serverMessagesAtPeerPacket, 1u);
    EXPECT_EQ(packets[0].channel, 0);
    EXPECT_EQ(packets[0].reserved, 0);
    // A 16-byte packet header in front of the 20-byte message. It fits in one packet, which is
    // therefore both first and last.
    EXPECT_EQ(packets[0].length, 36);
    const Bytes& packet = packets[0].bytes;
    ASSERT_EQ(packet.size(), 36u);
    const PeerPacketHeader header = ReadPeerPacketHeader(packet.data());
    EXPECT_EQ(header.length, 36);
    EXPECT_EQ(header.channel, 0);
    EXPECT_EQ(header.flags, FlagFirst | FlagLast);
    EXPECT_EQ(header.offset, 0);
    EXPECT_EQ(header.sizeOrCount, 1);
    EXPECT_EQ(ToHex(Bytes(packet.begin() + 16, packet.end())), ToHex(expected));
    // Unlike the other requests, a control code writes no log line.
    EXPECT_TRUE(observer.LogLines().empty());
}

TEST(RequestsTest, AllKindsShareOneIdSequence) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    client.CreateDisk("a", "b");
    client.SendControlCode(1);
    client.DestoryDisks("x");
    client.DestoryDisk("a");
    client.AddSharedDirectory("s", "p");
    client.RemoveSharedDirectory("s", "p");
    client.SendControlCode(2);

    const std::vector<Bytes> sent = client.ServerMessages();
    ASSERT_EQ(sent.size(), 7u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(wire::ReadI32(sent[i].data() + 12), static_cast<int32_t>(i + 1)) << "request " << i;
    }
    const auto packets = observer.Packets();
    ASSERT_EQ(packets.size(), 2u);
    // Skips the packet header (16) and reads the id at byte 12 of the message inside. The control
    // codes were the second and seventh requests, and the peer's copies carry the same ids, not
    // numbers of their own.
    EXPECT_EQ(wire::ReadI32(packets[0].data() + 16 + 12), 2);
    EXPECT_EQ(wire::ReadI32(packets[1].data() + 16 + 12), 7);
}

TEST(RequestsTest, ControlCodeWithoutObserverStillReachesServer) {
    RecordingClient client(nullptr);
    client.SendControlCode(7);
    const std::vector<Bytes> sent = client.ServerMessages();
    ASSERT_EQ(sent.size(), 1u);
    // The code starts right after the header, and 7 fits in its lowest byte. Without an observer
    // the peer gets no packet, but the server message must not depend on that.
    EXPECT_EQ(sent[0][16], 7);
}

}  // namespace
}  // namespace mirel_rdp
