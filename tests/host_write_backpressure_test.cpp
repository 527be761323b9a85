// A peer faster than the server program: the bytes queued for the server stay
// bounded, the host thread that feeds the peer's packets waits in RecvPacket
// instead, nothing is lost once the server reads again, and a stop releases
// a waiting host thread at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client_window.h"
#include "protocol/pipe_message.h"
#include "support/bounded_call.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"

namespace mirel_rdp {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::ClientUnderTest;
using test_support::ReadingObserver;
using test_support::TempFile;

constexpr size_t MessageSize = 1 << 20;
// Half as much again as the queue may hold.
constexpr int MessageCount = static_cast<int>(ServerInputQueue::LimitBytes * 3 / 2 / MessageSize);

Bytes NumberedMessage(int number) {
    Bytes body(MessageSize - 16);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>((i * 31 + static_cast<size_t>(number) * 7) & 0xFF);
    }
    return test_support::PipeMessage(1, 3, body);
}

// Feeds MessageCount numbered messages as a peer would, on a thread of its own.
class Pusher {
public:
    explicit Pusher(IMRDPClient& client)
        : thread([this, &client] {
              for (int number = 0; number < MessageCount; ++number) {
                  for (const Bytes& packet : test_support::PacketsOfMessage(NumberedMessage(number), false)) {
                      client.RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
                  }
                  pushed = number + 1;
              }
              done = true;
          }) {}
    ~Pusher() { Join(); }

    void Join() {
        if (thread.joinable()) {
            thread.join();
        }
    }

    std::atomic<int> pushed{0};
    std::atomic<bool> done{false};

private:
    std::thread thread;
};

class WriteBackpressureTest : public ::testing::Test {
protected:
    void StartHeldServer() {
        client->StartServer(test_support::ServerCommandLine({"--record", record.Path()}).c_str(), false);
        ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
        client.Send(test_support::Script("hold " + release.Path()));
    }

    const ServerInputQueue& Queue() { return static_cast<MirelRdpClientWindow&>(client.Core()).inputQueue; }

    // The pusher's progress shows in no callback; the test ends if
    // `condition` never holds.
    static void WaitFor(const char* what, const std::function<bool()>& condition) {
        test_support::HoldsWithin(test_support::LongWait, what, condition);
    }

    // Until the next message cannot fit or the pusher has finished: with a
    // bounded queue and a server that reads nothing, the first comes.
    bool QueueFillsBeforePusherEnds(const Pusher& pusher) {
        WaitFor("the queue never filled", [&] {
            return pusher.done || Queue().AtBound();
        });
        return !pusher.done;
    }

    void ReleaseServer() { std::fclose(std::fopen(release.Path().c_str(), "wb")); }

    TempFile record{"backpressure-record"};
    TempFile release{"backpressure-release"};
    ReadingObserver observer;
    ClientUnderTest client{&observer};
};

TEST_F(WriteBackpressureTest, HostThreadWaitsWhileServerReadsNothingAndEveryMessageArrivesAfter) {
    StartHeldServer();
    Pusher pusher(*client);
    ASSERT_TRUE(QueueFillsBeforePusherEnds(pusher));
    // One message may pass the bound: the one completed when it was reached.
    EXPECT_LE(Queue().Queued(), ServerInputQueue::LimitBytes + MessageSize);
    EXPECT_LT(pusher.pushed.load(), MessageCount);

    ReleaseServer();
    pusher.Join();
    // A stop hands over only what the server takes within a bound.
    WaitFor("the server never took everything", [&] { return Queue().Queued() == 0; });
    test_support::FinishesWithin(std::chrono::seconds(120), "StopServer", [&] { client->StopServer(); });

    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    const std::vector<Bytes>& messages = run.messages;
    ASSERT_TRUE(run.complete);
    // The script, then every numbered message in order.
    ASSERT_EQ(messages.size(), static_cast<size_t>(MessageCount) + 1);
    for (int number = 0; number < MessageCount; ++number) {
        ASSERT_EQ(messages[static_cast<size_t>(number) + 1], NumberedMessage(number)) << "message " << number;
    }
    EXPECT_EQ(Queue().Queued(), 0u);
}

// The stop must not wait for a server that reads nothing: the waiting host
// thread returns, what the server did not take is dropped with one line,
// and the server, which sees the end of its input once it looks, got a
// prefix of what was sent, with no hole.
TEST_F(WriteBackpressureTest, StopDropsWhatTheServerDidNotTakeAndReleasesTheWaitingThread) {
    StartHeldServer();
    Pusher pusher(*client);
    ASSERT_TRUE(QueueFillsBeforePusherEnds(pusher));
    WaitFor("the host thread never waited", [&] { return Queue().Waiters() == 1; });

    std::thread stopper([&] { client->StopServer(); });
    EXPECT_TRUE(observer.WaitUntil([](const test_support::ObservedState& state) {
        return state.HasLogStartingWith("[MirelRdpClientWindow] stopped while waiting for room") &&
               state.HasLogContaining("dropped: the client is stopping");
    }));
    WaitFor("the waiting host thread never returned", [&] { return pusher.done.load(); });
    ReleaseServer();
    stopper.join();
    pusher.Join();

    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    const std::vector<Bytes>& messages = run.messages;
    ASSERT_TRUE(run.complete);
    ASSERT_LT(messages.size(), static_cast<size_t>(MessageCount));
    for (size_t index = 1; index < messages.size(); ++index) {
        ASSERT_EQ(messages[index], NumberedMessage(static_cast<int>(index) - 1)) << "message " << index;
    }
}

// The largest message, sent small (it is all zeros): the stop does not wait
// for the server to read 200 MiB.
TEST_F(WriteBackpressureTest, StopWithTheLargestMessageQueuedDoesNotWaitForIt) {
    StartHeldServer();
    Bytes message = test_support::PipeMessage(1, 3, Bytes(MaxMessageLength - 16, 0));
    for (const Bytes& packet : test_support::PacketsOfMessage(message, true)) {
        client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
    }
    message = Bytes();
    WaitFor("the message was never queued", [&] { return Queue().Queued() > 0; });
    std::thread stopper([&] { client->StopServer(); });
    EXPECT_TRUE(observer.WaitUntil(
        [](const test_support::ObservedState& s) { return s.HasLogContaining("dropped: the client is stopping"); }));
    ReleaseServer();
    stopper.join();
}

}  // namespace
}  // namespace mirel_rdp
