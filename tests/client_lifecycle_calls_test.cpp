// StartServer, StopServer and Release made from where a host should not make
// them (inside observer callbacks, on the client's own threads, from two host
// threads at once): the host process neither ends nor hangs, a stop asked
// from a callback is carried out, a Release from a callback is refused with
// a log line, and once a host thread's StopServer has returned no callback
// of that run comes any more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "support/bounded_call.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"

namespace mirel_rdp {
namespace {

using test_support::ObservedState;
using test_support::ReadingObserver;

constexpr std::chrono::seconds CallLimit{60};
const std::string ReleaseRefusedLine = "[MirelRdpClient] Release refused inside an observer callback\n";
const std::string StartRefusedLine = "[rdp_client] StartServer refused inside an observer callback\n";

// Where the host makes its call from.
enum class Where { InsideOnStart, InsideOnSendData };

struct Case {
    const char* name;
    Where where;
    // The call made from inside the callback, once.
    void (*call)(IMRDPClient& client);
    // The line that the call leaves, or empty.
    const std::string* line;
    // Whether the call ends the run.
    bool stops;
};

void StopFromCallback(IMRDPClient& client) {
    client.StopServer();
}
void ReleaseFromCallback(IMRDPClient& client) {
    client.Release();
}
void StartFromCallback(IMRDPClient& client) {
    client.StopServer();
    client.StartServer(test_support::ServerCommandLine().c_str(), false);
}

void PrintTo(const Case& value, std::ostream* out) {
    *out << value.name;
}

class CallbackCallTest : public ::testing::TestWithParam<Case> {};

TEST_P(CallbackCallTest, IsCarriedOutOrRefusedAndTheHostStopAndReleaseThenFinish) {
    const Case& c = GetParam();
    ReadingObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    std::atomic<bool> called{false};
    const auto callOnce = [&] {
        if (!called.exchange(true)) {
            c.call(*client);
        }
    };
    if (c.where == Where::InsideOnStart) {
        observer.whenStarted = callOnce;
    } else {
        observer.carry = [&](int, const char*, int) { callOnce(); };
    }
    client->StartServer(test_support::ServerCommandLine({"--echo"}).c_str(), false);
    ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
    if (c.where == Where::InsideOnSendData) {
        // The echo comes back on the reader thread as onSendData.
        const std::vector<uint8_t> message = test_support::PipeMessage(1, 3, {1, 2, 3});
        static_cast<MirelRdpClient*>(client)->SendToServer(message.data(),
                                                           static_cast<int32_t>(message.size()));
    }
    ASSERT_TRUE(observer.WaitUntil([&](const ObservedState&) { return called.load(); }));
    if (c.stops) {
        ASSERT_TRUE(test_support::WaitForStops(observer, 1));
    }

    test_support::FinishesWithin(CallLimit, "StopServer", [&] { client->StopServer(); });
    const ObservedState stopped = observer.Snapshot();
    EXPECT_EQ(stopped.stops, stopped.starts);
    test_support::FinishesWithin(CallLimit, "Release", [&] { client->Release(); });
    const ObservedState released = observer.Snapshot();
    EXPECT_EQ(released.starts, stopped.starts);
    EXPECT_EQ(released.stops, stopped.stops);
    if (c.line != nullptr) {
        EXPECT_EQ(released.CountLog(*c.line), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallbackCallTest,
    ::testing::Values(
        Case{"StopInsideOnStart", Where::InsideOnStart, StopFromCallback, nullptr, true},
        Case{"StopInsideOnSendData", Where::InsideOnSendData, StopFromCallback, nullptr, true},
        Case{"ReleaseInsideOnStart", Where::InsideOnStart, ReleaseFromCallback, &ReleaseRefusedLine, false},
        Case{"ReleaseInsideOnSendData", Where::InsideOnSendData, ReleaseFromCallback, &ReleaseRefusedLine,
             false},
        Case{"RestartInsideOnStart", Where::InsideOnStart, StartFromCallback, &StartRefusedLine, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// After the host's StopServer has returned, the run is over: its onStop has
// come, and nothing of it comes later.
TEST(HostStopTest, StopAfterAStopAskedInsideOnStartWaitsForTheTeardown) {
    ReadingObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    std::atomic<bool> asked{false};
    observer.whenStarted = [&] {
        if (!asked.exchange(true)) {
            client->StopServer();
        }
    };
    client->StartServer(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
    test_support::FinishesWithin(CallLimit, "StopServer", [&] { client->StopServer(); });
    EXPECT_EQ(observer.Snapshot().stops, 1);
    test_support::FinishesWithin(CallLimit, "Release", [&] { client->Release(); });
}

// Two host threads racing with starts and stops: one worker at a time, and
// the last stop leaves none.
TEST(HostStopTest, StartsAndStopsFromTwoHostThreadsNeverRunTwoWorkers) {
    ReadingObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    const std::string commandLine = test_support::ServerCommandLine();
    constexpr int Rounds = 20;
    std::thread starter([&] {
        for (int i = 0; i < Rounds; ++i) {
            client->StartServer(commandLine.c_str(), false);
        }
    });
    std::thread stopper([&] {
        for (int i = 0; i < Rounds; ++i) {
            client->StopServer();
        }
    });
    starter.join();
    stopper.join();
    test_support::FinishesWithin(CallLimit, "StopServer", [&] { client->StopServer(); });
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.starts, state.stops);
    EXPECT_EQ(state.CountLog("[MirelRdpClientWindow] enter run\n"),
              state.CountLog("[MirelRdpClientWindow] leave run\n"));
    test_support::FinishesWithin(CallLimit, "Release", [&] { client->Release(); });
}

}  // namespace
}  // namespace mirel_rdp
