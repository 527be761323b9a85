#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "client/mirel_rdp_client_window.h"
#include "protocol/byte_order.h"
#include "support/recording_observer.h"

namespace mirel_rdp {
namespace {

using test_support::RecordingObserver;

MirelRdpClientWindow* NewClient(IMRDPClientObserver* observer) {
    return static_cast<MirelRdpClientWindow*>(IMRDPClient::createNew(observer));
}

// The id of each control code the host sent, as its packet to the peer
// carries it: bytes 12 to 15 of the message, after the 16-byte packet header.
std::vector<int32_t> ControlCodeIds(const RecordingObserver& observer) {
    std::vector<int32_t> ids;
    for (const std::vector<uint8_t>& packet : observer.Packets()) {
        ids.push_back(wire::ReadI32(packet.data() + 16 + 12));
    }
    return ids;
}

// Each client numbers its own requests from 1, whatever another one sent.
TEST(ClientTest, RequestIdsOnTheWireStartAtOneForEachClient) {
    RecordingObserver firstObserver;
    RecordingObserver secondObserver;
    IMRDPClient* first = IMRDPClient::createNew(&firstObserver);
    first->SendControlCode(1);
    first->SendControlCode(2);
    IMRDPClient* second = IMRDPClient::createNew(&secondObserver);
    second->SendControlCode(3);
    first->SendControlCode(4);
    second->Release();
    first->Release();
    EXPECT_EQ(ControlCodeIds(firstObserver), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(ControlCodeIds(secondObserver), std::vector<int32_t>{1});
}

TEST(ClientTest, RequestIdsWrapAroundAt32Bits) {
    RecordingObserver observer;
    MirelRdpClientWindow* client = NewClient(&observer);
    client->nextRequestId = INT32_MAX;
    for (unsigned char code = 0; code < 3; ++code) {
        client->SendControlCode(code);
    }
    client->Release();
    EXPECT_EQ(ControlCodeIds(observer), (std::vector<int32_t>{INT32_MAX, INT32_MIN, INT32_MIN + 1}));
}

TEST(ClientTest, ReleaseRightAfterCreationMakesNoObserverCall) {
    RecordingObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    client->Release();
    EXPECT_TRUE(observer.AllCalls().empty());
}

// No server program takes them: they are neither reassembled nor kept, and
// the client says once that they come, and at Release how many came.
TEST(ClientTest, PacketsWhileNoServerIsUpAreDroppedAndCountedInTwoLines) {
    RecordingObserver observer;
    MirelRdpClientWindow* client = NewClient(&observer);
    // A one-packet message of 20 payload bytes on channel 3.
    uint8_t packet[36] = {36, 0, 0, 0, 3, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        client->RecvPacket(3, reinterpret_cast<const char*>(packet));
    }
    EXPECT_EQ(client->channels[3], nullptr);
    client->Release();
    const std::vector<std::string> lines = observer.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "<mirel_rdp>[MirelRdpClientWindow] packets from the peer arrive while no server program is up; they "
              "are dropped and counted\n");
    EXPECT_EQ(lines[1],
              "<mirel_rdp>[MirelRdpClientWindow] 3 packets (108 bytes) from the peer arrived while no server "
              "program was up and were dropped\n");
}

TEST(ClientTest, NullObserverClientServesRequestsWithoutCallingThrough) {
    IMRDPClient* client = IMRDPClient::createNew(nullptr);
    EXPECT_EQ(client->CreateDisk("A", "B"), 0);
    EXPECT_EQ(client->DestoryDisk("A"), 0);
    EXPECT_EQ(client->AddSharedDirectory("A", nullptr), 0);
    EXPECT_EQ(client->RemoveSharedDirectory("A", "B"), 0);
    client->SendControlCode(1);
    client->DestoryDisks("x");
    client->Release();
}

}  // namespace
}  // namespace mirel_rdp
