// The bound on what waits for the server program never closes a wait into a
// cycle: the client's own threads and the host's requests never wait behind
// the peer's bytes, Release waits for every caller it would free, and the
// partial messages of all channels together are bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client_window.h"
#include "kit/quiet_observer.h"
#include "protocol/byte_order.h"
#include "support/bounded_call.h"
#include "support/recording_client.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"
#include "transport/mirel_rdp_channel.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::ClientUnderTest;
using test_support::ReadingObserver;
using test_support::TempFile;

constexpr size_t MessageSize = 1 << 20;

Bytes OneMegabyteMessage(uint16_t channel) {
    return test_support::PipeMessage(channel, 3, Bytes(MessageSize - 16, 0x5A));
}

void Feed(IMRDPClient& client, const Bytes& message) {
    for (const Bytes& packet : test_support::PacketsOfMessage(message, false)) {
        client.RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
    }
}

// The call under test shows in no callback when it hangs: the test ends
// with a message rather than wait for ever.
void WaitForFlag(const std::atomic<bool>& flag, const char* what) {
    test_support::HoldsWithin(test_support::LongWait, what, [&] { return flag.load(); });
}

// A client whose server holds its input unread, with the queue filled to the
// bound by a host thread that then waits in RecvPacket.
class FullQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        client->StartServer(test_support::ServerCommandLine().c_str(), false);
        ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
        client.Send(test_support::Script("hold " + release.Path()));
        pusher = std::thread([this] {
            while (!stopPushing) {
                Feed(*client, OneMegabyteMessage(1));
            }
        });
        // The queue's state shows in no callback.
        test_support::HoldsWithin(test_support::LongWait, "the queue never filled",
                                  [&] { return Queue().AtBound() && Queue().Waiters() >= 1; });
    }

    void TearDown() override {
        stopPushing = true;
        std::thread stopper([this] { client->StopServer(); });
        EXPECT_TRUE(observer.WaitUntil(
            [](const test_support::ObservedState& s) { return s.HasLogContaining("the client is stopping"); }));
        ReleaseServer();
        stopper.join();
        pusher.join();
    }

    const ServerInputQueue& Queue() { return static_cast<MirelRdpClientWindow&>(client.Core()).inputQueue; }


    void ReleaseServer() { std::fclose(std::fopen(release.Path().c_str(), "wb")); }

    TempFile release{"flow-release"};
    ReadingObserver observer;
    ClientUnderTest client{&observer};
    std::atomic<bool> stopPushing{false};
    std::thread pusher;
};

// The host thread waits without recvLock, so a call on the reader thread
// (inside one of its callbacks) goes through at once.
TEST(OwnThreadTest, RecvPacketOnTheReaderThreadNeverWaitsWhileAHostThreadWaits) {
    TempFile release("flow-release");
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    auto& queue = static_cast<MirelRdpClientWindow&>(client.Core()).inputQueue;
    std::atomic<bool> ownCallReturned{false};
    observer.carry = [&](int channel, const char*, int) {
        if (channel != 4 || ownCallReturned) {
            return;
        }
        while (queue.Waiters() == 0) {
            std::this_thread::yield();
        }
        Feed(*client, test_support::PipeMessage(2, 3, Bytes(100, 1)));
        ownCallReturned = true;
    };
    client->StartServer(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
    client.Send(test_support::Script("report 4 tick\nhold " + release.Path()));
    std::atomic<bool> stopPushing{false};
    std::thread pusher([&] {
        while (!stopPushing) {
            Feed(*client, OneMegabyteMessage(1));
        }
    });
    WaitForFlag(ownCallReturned, "RecvPacket on the reader thread never returned");
    stopPushing = true;
    std::thread stopper([&] { client->StopServer(); });
    EXPECT_TRUE(observer.WaitUntil(
        [](const test_support::ObservedState& s) { return s.HasLogContaining("the client is stopping"); }));
    std::fclose(std::fopen(release.Path().c_str(), "wb"));
    stopper.join();
    pusher.join();
}

// The pause between two runs fills the queue; inside the next run's onStart
// (the worker thread) a call is taken at once, and reaches the new server.
TEST(OwnThreadTest, RecvPacketInsideOnStartNeverWaitsWhileAHostThreadWaits) {
    TempFile firstStart("flow-first-start");
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    auto& queue = static_cast<MirelRdpClientWindow&>(client.Core()).inputQueue;
    std::atomic<int> starts{0};
    std::atomic<bool> ownCallReturned{false};
    observer.whenStarted = [&] {
        if (++starts != 2) {
            return;
        }
        while (queue.Waiters() == 0) {
            std::this_thread::yield();
        }
        Feed(*client, test_support::PipeMessage(6, 3, Bytes(40, 6)));
        ownCallReturned = true;
    };
    std::atomic<bool> stopPushing{false};
    client->StartServer(
        test_support::ServerCommandLine({"--echo", "--exit-at-first-start", firstStart.Path()}).c_str(), false);
    ASSERT_TRUE(test_support::WaitForStops(observer, 1));
    std::thread pusher([&] {
        while (!stopPushing) {
            Feed(*client, OneMegabyteMessage(1));
        }
    });
    WaitForFlag(ownCallReturned, "RecvPacket inside onStart never returned");
    // The echo shows that it reached the new server.
    EXPECT_TRUE(observer.WaitUntil([](const test_support::ObservedState& s) {
        for (const auto& message : s.messages) {
            if (message.channel == 6) {
                return true;
            }
        }
        return false;
    }));
    stopPushing = true;
    client->StopServer();
    pusher.join();
}

TEST_F(FullQueueTest, RequestsFromAHostThreadReturnAtOnce) {
    test_support::FinishesWithin(std::chrono::seconds(20), "requests with the queue full", [&] {
        for (int i = 0; i < 100; ++i) {
            client->CreateDisk("D", "/nowhere");
            client->DestoryDisk("D");
            client->SendControlCode(2);
            client->AddSharedDirectory("S", "/nowhere");
            client->RemoveSharedDirectory("S", "/nowhere");
            client->DestoryDisks("test");
        }
    });
}

// Eight more host threads wait in the bound; Release wakes them all and
// frees the client only once the last has left.
TEST(ReleaseWithCallersTest, ReleaseWaitsForEveryCallerInsideRecvPacket) {
    TempFile release("flow-release");
    ReadingObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    auto& queue = static_cast<MirelRdpClientWindow*>(client)->inputQueue;
    client->StartServer(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
    const Bytes hold = test_support::Script("hold " + release.Path());
    static_cast<MirelRdpClient*>(client)->SendToServer(hold.data(), static_cast<int32_t>(hold.size()));
    while (!queue.AtBound()) {
        Feed(*client, OneMegabyteMessage(1));
    }
    std::vector<std::thread> callers;
    std::atomic<int> returned{0};
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] {
            Feed(*client, OneMegabyteMessage(static_cast<uint16_t>(2 + i)));
            ++returned;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + test_support::LongWait;
    while (queue.Waiters() < 8) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    // The held server ends once it sees its input closed: it is let go when
    // the stop has dropped what it did not take.
    std::thread releaser([&] {
        observer.WaitUntil(
            [](const test_support::ObservedState& s) { return s.HasLogContaining("the client is stopping"); });
        std::fclose(std::fopen(release.Path().c_str(), "wb"));
    });
    client->Release();
    EXPECT_EQ(returned.load(), 8);
    const int callbacksAtRelease = static_cast<int>(observer.Snapshot().events.size());
    releaser.join();
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(static_cast<int>(observer.Snapshot().events.size()), callbacksAtRelease);
}

// One packet of a hostile peer may carry far more than a correct peer's
// 1120 bytes, so three of them start three messages of 100 MiB.
Bytes FirstPacketCarrying(uint16_t channel, size_t payload) {
    Bytes packet(PeerPacketHeader::Size + payload, 0x33);
    wire::WriteI32(packet.data() + PeerPacketHeader::LengthOffset, static_cast<int32_t>(packet.size()));
    wire::WriteU16(packet.data() + PeerPacketHeader::ChannelOffset, channel);
    wire::WriteU16(packet.data() + PeerPacketHeader::FlagsOffset, FlagFirst);
    wire::WriteI32(packet.data() + PeerPacketHeader::OffsetOffset, 0);
    wire::WriteI32(packet.data() + PeerPacketHeader::SizeOrCountOffset, MaxMessageLength);
    return packet;
}

TEST(ReassemblyBoundTest, PartialMessagesOfAllChannelsStayWithinTheBoundOldestDroppedFirst) {
    test_support::RecordingClient client(nullptr);
    for (uint16_t channel = 1; channel <= 4; ++channel) {
        const Bytes packet = FirstPacketCarrying(channel, size_t{100} << 20);
        client.RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
    }
    size_t held = 0;
    for (const auto& channel : client.channels) {
        held += channel ? channel->buffer.capacity() : 0;
    }
    EXPECT_LE(held, size_t{MaxMessageLength} + (size_t{32} << 20));
    // The two oldest went, the two newest are kept.
    EXPECT_TRUE(client.channels[1]->buffer.empty());
    EXPECT_TRUE(client.channels[2]->buffer.empty());
    EXPECT_EQ(client.channels[4]->buffer.size(), size_t{100} << 20);
}

TEST(ReassemblyBoundTest, DeliveredLargeMessageGivesItsBufferBack) {
    test_support::RecordingClient client(nullptr);
    Feed(client, test_support::PipeMessage(5, 3, Bytes((size_t{16} << 20) - 16, 7)));
    ASSERT_EQ(client.ServerMessages().size(), 1u);
    EXPECT_EQ(client.channels[5]->buffer.capacity(), 0u);
}

// A host may feed packets from inside its onLog: the lines of RecvPacket go
// out once its lock is let go, so a nested call on the same thread does not
// wait for the lock its own caller holds.
class FeedingFromLog : public kit::QuietObserver {
public:
    void onLog(const char*, int) override {
        if (client != nullptr && nested++ < 3) {
            const uint8_t shortPacket[16] = {8, 0, 0, 0, 1, 0};
            client->RecvPacket(1, reinterpret_cast<const char*>(shortPacket));
        }
    }
    IMRDPClient* client = nullptr;
    int nested = 0;
};

TEST(LogInsideRecvPacketTest, OnLogMayCallRecvPacketOnTheSameThread) {
    FeedingFromLog observer;
    test_support::RecordingClient client(&observer);
    observer.client = &client;
    test_support::FinishesWithin(std::chrono::seconds(30), "RecvPacket with onLog feeding again", [&] {
        const uint8_t shortPacket[16] = {8, 0, 0, 0, 1, 0};
        client.RecvPacket(1, reinterpret_cast<const char*>(shortPacket));
    });
    EXPECT_EQ(observer.nested, 4);
}

// The read buffer that grew for one large message from the server goes back
// once the message is through.
TEST(ReadBufferTest, GrowsForALargeMessageAndGoesBackAfterIt) {
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
    client.Send(test_support::Script("send 3 4194304 1\nreport 4 after"));
    size_t seen = 0;
    ASSERT_EQ(observer.WaitForReply(4, seen), "after");
    client->StopServer();
    const auto& window = static_cast<MirelRdpClientWindow&>(client.Core());
    EXPECT_LE(window.readBuffer.size(), size_t{1} << 20);
    const auto state = observer.Snapshot();
    ASSERT_FALSE(state.messages.empty());
    EXPECT_EQ(state.messages.front().bytes.size(), size_t{4194304});
}

// A peer cannot drive launches: packets as fast as a host thread can feed
// them leave the pause between two runs of a server that ends at once as
// long as it is.
TEST(RelaunchPauseTest, PeerTrafficDoesNotShortenThePause) {
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(test_support::ServerCommandLine({"--exit-at-start"}).c_str(), false);
    ASSERT_TRUE(test_support::WaitForStops(observer, 1));
    std::atomic<bool> stopFeeding{false};
    std::thread feeder([&] {
        const Bytes message = test_support::PipeMessage(1, 3, Bytes(16, 1));
        while (!stopFeeding) {
            Feed(*client, message);
        }
    });
    ASSERT_TRUE(test_support::WaitForStarts(observer, 2));
    stopFeeding = true;
    feeder.join();
    client->StopServer();
    const auto starts = observer.StartTimes();
    ASSERT_GE(starts.size(), 2u);
    EXPECT_GE(starts[1] - starts[0], std::chrono::milliseconds(4900));
}

}  // namespace
}  // namespace mirel_rdp
