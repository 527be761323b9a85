#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/log.h"
#include "platform/debug_output.h"
#include "support/recording_client.h"
#include "support/recording_observer.h"

namespace mirel_rdp {
namespace {

using test_support::LibraryLine;
using test_support::ObserverCall;
using test_support::RecordingClient;
using test_support::RecordingObserver;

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
