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
    EXPECT_EQ(client->readBuffer, std::vector<uint8_t>(16, 0));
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

TEST(ClientTest, ReleaseFreesEveryChannelThatReceivedAPacket) {
    MirelRdpClientWindow* client = NewClient(nullptr);
    // A one-packet message of 20 payload bytes on channel 3; no server
    // process runs, so its delivery is dropped, but the channel is made.
    uint8_t packet[36] = {36, 0, 0, 0, 3, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    client->RecvPacket(3, reinterpret_cast<const char*>(packet));
    ASSERT_NE(client->channels[3], nullptr);
    std::weak_ptr<MirelRdpChannel> channel = client->channels[3];
    client->Release();
    EXPECT_TRUE(channel.expired());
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
