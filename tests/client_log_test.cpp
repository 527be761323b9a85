#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/log.h"
#include "mirel_rdp/IMRDPClient.h"
#include "platform/debug_output.h"
#include "support/bounded_call.h"
#include "support/recording_client.h"
#include "support/recording_observer.h"

namespace mirel_rdp {
namespace {

using test_support::LibraryLine;
using test_support::ObserverCall;
using test_support::RecordingClient;
using test_support::RecordingObserver;

// The onLog call of the library line for `text`.
bool IsLine(const test_support::RecordedCall& call, const std::string& text) {
    const std::string line = LibraryLine(text);
    return call.call == ObserverCall::Log && call.bytes.size() == line.size() + 1 &&
           std::equal(line.begin(), line.end(), call.bytes.begin());
}

bool HasLine(const RecordingObserver::Calls& calls, const std::string& text) {
    return std::any_of(calls.begin(), calls.end(), [&](const auto& call) { return IsLine(call, text); });
}

struct LengthCase {
    size_t formatted;
    size_t stored;
};

class LogLineLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LogLineLengthTest, StoresAtMost1012CharactersAndCountsTheZero) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    const std::string text(GetParam().formatted, 'x');
    LogPrintf("%s", text.c_str());

    const auto calls = observer.CallsOf(ObserverCall::Log);
    ASSERT_EQ(calls.size(), 1u);
    const size_t stored = GetParam().stored;
    EXPECT_EQ(calls[0].length, static_cast<int>(11 + stored + 1));
    // The text arrives zero-terminated, its length counting the zero.
    ASSERT_EQ(calls[0].bytes.size(), 11 + stored + 1);
    EXPECT_EQ(calls[0].bytes.back(), 0);
    EXPECT_EQ(std::string(calls[0].bytes.begin(), calls[0].bytes.end() - 1),
              "<mirel_rdp>" + std::string(stored, 'x'));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LogLineLengthTest,
                         ::testing::Values(LengthCase{0, 0}, LengthCase{1, 1}, LengthCase{500, 500},
                                           LengthCase{1012, 1012}, LengthCase{1013, 1012},
                                           LengthCase{5000, 1012}));

TEST(LogTest, FormatsLikePrintfWithNullStringsAsNull) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    const char* missing = nullptr;
    LogPrintf("[MirelRdpClient]  CreateDisk %s, %s %d %x\n", "A", missing, -5, 0xC800001);
    EXPECT_EQ(observer.LogLines(),
              std::vector<std::string>{LibraryLine("[MirelRdpClient]  CreateDisk A, (null) -5 c800001\n")});
}

TEST(LogTest, LinesOfEveryClientReachTheNewestClientsObserver) {
    RecordingObserver older;
    RecordingObserver newer;
    RecordingClient first(&older);
    RecordingClient second(&newer);
    first.DestoryDisks("from-first");
    EXPECT_TRUE(older.CallsOf(ObserverCall::Log).empty());
    EXPECT_EQ(newer.LogLines(),
              std::vector<std::string>{LibraryLine("[MirelRdpClient]  DestoryDisks from-first\n")});
}

TEST(LogTest, NewestClientWithoutObserverSendsEveryLineToTheDebuggerOutput) {
    RecordingObserver older;
    RecordingClient first(&older);
    RecordingClient second(nullptr);
    ::testing::internal::CaptureStderr();
    first.DestoryDisks("quiet");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(older.CallsOf(ObserverCall::Log).empty());
    if (platform::DebugOutputIsStandardError) {
        EXPECT_EQ(written, "<mirel_rdp>[MirelRdpClient]  DestoryDisks quiet\n");
    }
}

TEST(LogTest, AfterItsClientIsDestroyedTheSinkFallsBackToTheDebuggerOutput) {
    RecordingObserver observer;
    auto client = std::make_unique<RecordingClient>(&observer);
    client.reset();
    ::testing::internal::CaptureStderr();
    LogPrintf("[MirelRdpClient] after %d\n", 1);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(observer.CallsOf(ObserverCall::Log).empty());
    if (platform::DebugOutputIsStandardError) {
        EXPECT_EQ(written, "<mirel_rdp>[MirelRdpClient] after 1\n");
    }
}

TEST(LogTest, AnObserverMayLogFromInsideOnLog) {
    RecordingObserver observer;
    thread_local bool nested = false;
    observer.SetHook([](const test_support::RecordedCall& call) {
        if (call.call == ObserverCall::Log && !nested) {
            nested = true;
            LogPrintf("[MirelRdpClient] nested\n");
            nested = false;
        }
    });
    RecordingClient client(&observer);
    LogPrintf("[MirelRdpClient] outer\n");
    EXPECT_EQ(observer.LogLines(), (std::vector<std::string>{LibraryLine("[MirelRdpClient] outer\n"),
                                                             LibraryLine("[MirelRdpClient] nested\n")}));
}

// The host's onLog of the newest client waits for a lock of the host's that
// the thread releasing an older client holds: that release must not wait
// for the line to the newest client, or neither thread moves again.
TEST(LogTest, ReleasingAnOlderClientDoesNotWaitForALineOnItsWayToTheNewestClient) {
    std::mutex hostLock;  // the host's: the releasing thread and the newest client's onLog
    RecordingObserver olderObserver;
    RecordingObserver newestObserver;
    newestObserver.SetHook([&](const test_support::RecordedCall& call) {
        if (IsLine(call, "[MirelRdpClient] held\n")) {
            const std::lock_guard<std::mutex> guard(hostLock);
        }
    });
    IMRDPClient* older = IMRDPClient::createNew(&olderObserver);
    IMRDPClient* newest = IMRDPClient::createNew(&newestObserver);

    test_support::FinishesWithin(std::chrono::seconds(60), "Release of the older client", [&] {
        std::unique_lock<std::mutex> hold(hostLock);
        std::thread writer([] { LogPrintf("[MirelRdpClient] held\n"); });
        if (!newestObserver.WaitFor(
                [](const auto& calls) { return HasLine(calls, "[MirelRdpClient] held\n"); })) {
            test_support::AbandonTest("the line never reached the newest client");
        }
        older->Release();
        hold.unlock();
        writer.join();
    });
    newest->Release();
    EXPECT_FALSE(HasLine(olderObserver.AllCalls(), "[MirelRdpClient] held\n"));
}

// A line inside the client's onLog when Release starts: Release returns
// only after that onLog has, and a line written afterwards no longer
// reaches the client.
TEST(LogTest, ReleaseWaitsForALineOnItsWayToItsOwnObserverAndNoLaterLineReachesIt) {
    std::mutex gateLock;  // the test thread, the writer inside onLog and the releasing thread
    std::condition_variable gateChanged;
    bool gateOpen = false;
    bool released = false;
    std::atomic<bool> onLogReturned{false};
    RecordingObserver observer;
    observer.SetHook([&](const test_support::RecordedCall& call) {
        if (IsLine(call, "[MirelRdpClient] in flight\n")) {
            std::unique_lock<std::mutex> guard(gateLock);
            gateChanged.wait(guard, [&] { return gateOpen; });
            onLogReturned = true;
        }
    });
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    std::thread writer([] { LogPrintf("[MirelRdpClient] in flight\n"); });
    if (!observer.WaitFor([](const auto& calls) { return HasLine(calls, "[MirelRdpClient] in flight\n"); })) {
        test_support::AbandonTest("the line never reached the client");
    }

    bool onLogReturnedBeforeRelease = false;
    std::thread releaser([&] {
        client->Release();
        onLogReturnedBeforeRelease = onLogReturned;
        const std::lock_guard<std::mutex> guard(gateLock);
        released = true;
        gateChanged.notify_all();
    });
    {
        // Release has no event of its own to wait for while it correctly
        // blocks; a while is given for a wrong one to return early. A slow
        // machine only makes the check weaker, never wrong.
        std::unique_lock<std::mutex> guard(gateLock);
        EXPECT_FALSE(gateChanged.wait_for(guard, std::chrono::milliseconds(200), [&] { return released; }));
        gateOpen = true;
        gateChanged.notify_all();
    }
    releaser.join();
    writer.join();
    EXPECT_TRUE(onLogReturnedBeforeRelease);

    const size_t linesBefore = observer.CallsOf(ObserverCall::Log).size();
    ::testing::internal::CaptureStderr();
    LogPrintf("[MirelRdpClient] after release\n");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(observer.CallsOf(ObserverCall::Log).size(), linesBefore);
}

// The line inside onLog is on the stack below its client's destruction and
// cannot end first: the destruction does not wait for it. A line written
// inside onLog before still reaches the client, one after does not.
TEST(LogTest, AClientDestroyedInsideItsOwnOnLogDoesNotWaitForThatLine) {
    RecordingObserver observer;
    auto client = std::make_unique<RecordingClient>(&observer);
    observer.SetHook([&](const test_support::RecordedCall& call) {
        if (IsLine(call, "[MirelRdpClient] outer\n")) {
            LogPrintf("[MirelRdpClient] nested\n");
            client.reset();
            LogPrintf("[MirelRdpClient] after\n");
        }
    });
    ::testing::internal::CaptureStderr();
    test_support::FinishesWithin(std::chrono::seconds(60), "destroying a client inside its onLog",
                                 [] { LogPrintf("[MirelRdpClient] outer\n"); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(observer.LogLines(), (std::vector<std::string>{LibraryLine("[MirelRdpClient] outer\n"),
                                                             LibraryLine("[MirelRdpClient] nested\n")}));
}

// Lines written while clients come and go must only ever reach a live
// observer: under AddressSanitizer a line that reached a released client or
// its destroyed observer is a use after free.
TEST(LogTest, ClientsComingAndGoingWhileOtherThreadsLogNeverReachADestroyedClient) {
    std::atomic<bool> stop{false};
    std::atomic<int> writing{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&stop, &writing, t] {
            LogPrintf("[MirelRdpClient] writer %d\n", t);
            ++writing;
            while (!stop) {
                LogPrintf("[MirelRdpClient] writer %d\n", t);
            }
        });
    }
    // Clients must come and go while every writer is busy, also on a machine
    // that starts threads slowly.
    while (writing < 4) {
        std::this_thread::yield();
    }
    size_t delivered = 0;
    for (int i = 0; i < 300; ++i) {
        auto observer = std::make_unique<RecordingObserver>();
        auto client = std::make_unique<RecordingClient>(observer.get());
        // Each client lives until a writer's line has reached it, so that
        // lines always cross clients coming and going, however slowly the
        // writers get their turn (under Wine a line to the debugger output
        // can take long).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (observer->CallsOf(ObserverCall::Log).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        client.reset();
        delivered += observer->CallsOf(ObserverCall::Log).size();
        observer.reset();
    }
    stop = true;
    for (auto& writer : writers) {
        writer.join();
    }
    // Every client waited for a line, so every one received at least one.
    EXPECT_GE(delivered, 300u);
}

}  // namespace
}  // namespace mirel_rdp
