#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "client/mirel_rdp_client_window.h"
#include "support/recording_observer.h"

namespace mirel_rdp {
namespace {

using test_support::RecordingObserver;

MirelRdpClientWindow* NewClient(IMRDPClientObserver* observer) {
    return static_cast<MirelRdpClientWindow*>(IMRDPClient::createNew(observer));
}

TEST(ClientTest, NewClientHas32EmptyChannelsAndStartsIdsAtOne) {
    RecordingObserver observer;
    MirelRdpClientWindow* client = NewClient(&observer);
    EXPECT_EQ(client->channels.size(), 32u);
    for (const auto& channel : client->channels) {
        EXPECT_EQ(channel, nullptr);
    }
    EXPECT_EQ(client->TakeRequestId(), 1);
    EXPECT_EQ(client->TakeRequestId(), 2);
    EXPECT_EQ(client->readBuffer, LargeBuffer(16, 0));
    EXPECT_EQ(client->workerThreadId, 0u);
    EXPECT_TRUE(client->commandLine.empty());
    EXPECT_FALSE(client->asUser);
    EXPECT_EQ(client->processHandles, nullptr);
    client->Release();

    // Ids are per client.
    MirelRdpClientWindow* later = NewClient(&observer);
    EXPECT_EQ(later->TakeRequestId(), 1);
    later->Release();
}

TEST(ClientTest, RequestIdsWrapAroundAt32Bits) {
    MirelRdpClientWindow* client = NewClient(nullptr);
    client->nextRequestId = INT32_MAX;
    EXPECT_EQ(client->TakeRequestId(), INT32_MAX);
    EXPECT_EQ(client->TakeRequestId(), INT32_MIN);
    EXPECT_EQ(client->TakeRequestId(), INT32_MIN + 1);
    client->Release();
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
