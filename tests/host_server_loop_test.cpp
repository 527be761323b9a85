#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "support/server_fixture.h"
#include "support/system_error_texts.h"

namespace mirel_rdp {
namespace {

using test_support::ClientUnderTest;
using test_support::ObservedState;
using test_support::RecordingHostObserver;
using test_support::Script;
using test_support::ServerCommandLine;

constexpr int ReportChannel = 4;

// Index of the first event equal to `event` at or after `from`, or -1.
int FindEvent(const ObservedState& state, const std::string& event, int from = 0) {
    for (int i = from; i < static_cast<int>(state.events.size()); ++i) {
        if (state.events[static_cast<size_t>(i)] == event) {
            return i;
        }
    }
    return -1;
}

TEST(ServerLoopTest, LaunchLogsAndCallsOnStartOnce) {
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(ServerCommandLine().c_str(), false);
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    client.Send(Script("report 4 up"));
    size_t seen = 0;
    EXPECT_EQ(observer.WaitForReply(ReportChannel, seen), "up");
    client->StopServer();

    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.starts, 1);
    EXPECT_EQ(state.stops, 1);
    const int start = FindEvent(state, "log [rdp_client] StartServer\n");
    const int enter = FindEvent(state, "log [MirelRdpClientWindow] enter run\n", start);
    const int ok = FindEvent(state, "log [MirelRdpClientWindow] ExcuteEx ok\n", enter);
    const int onStart = FindEvent(state, "start", ok);
    const int stopLine = FindEvent(state, "log [MirelRdpClientWindow] StopServer\n", onStart);
    const int onStop = FindEvent(state, "stop", stopLine);
    const int leave = FindEvent(state, "log [MirelRdpClientWindow] leave run\n", onStop);
    EXPECT_GE(start, 0);
    EXPECT_GT(enter, start);
    EXPECT_GT(ok, enter);
    EXPECT_GT(onStart, ok);
    EXPECT_GT(onStop, stopLine);
    EXPECT_GT(leave, onStop);
    EXPECT_EQ(state.CountLog("[MirelRdpClientWindow] ExcuteEx ok\n"), 1u);
}

// The read error, then onStop, then after the pause a new launch with its own
// onStart. Nothing ends this pause early: it lasts its 5 seconds.
TEST(ServerLoopTest, ServerThatExitsIsRelaunchedWithNewOnStart) {
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(ServerCommandLine().c_str(), false);
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    client.Send(Script("exit 0"));
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.stops == 1; }));
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(4000));

    // The new server process answers.
    client.Send(Script("report 4 again"));
    size_t seen = 0;
    EXPECT_EQ(observer.WaitForReply(ReportChannel, seen), "again");
    client->StopServer();

    const ObservedState state = observer.Snapshot();
    const int firstStart = FindEvent(state, "start");
    const int readError = FindEvent(state, "log [MirelRdpClientWindow]   read error 1\n", firstStart);
    const int leave = FindEvent(state, "log [MirelRdpClientWindow]  ReadLoop leave\n", readError);
    const int onStop = FindEvent(state, "stop", readError);
    const int relaunch = FindEvent(state, "log [MirelRdpClientWindow] ExcuteEx ok\n", onStop);
    const int secondStart = FindEvent(state, "start", relaunch);
    EXPECT_GT(readError, firstStart);
    EXPECT_GT(leave, readError);
    EXPECT_GT(onStop, readError);
    EXPECT_GT(relaunch, onStop);
    EXPECT_GT(secondStart, relaunch);
    EXPECT_EQ(state.stops, 2);
}

// The failed line is followed at once by one that names the program and the
// system's reason, so that a user can see why.
TEST(ServerLoopTest, FailedLaunchLogsTheProgramAndTheSystemsReason) {
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer("mrdp-missing-server-on-path --port 1", false);
    const std::string reasonLine =
        "[MirelRdpClientWindow] ExcuteEx: mrdp-missing-server-on-path: " + test_support::NoSuchFileText() +
        "\n";
    ASSERT_TRUE(observer.WaitUntil([&](const ObservedState& s) { return s.CountLog(reasonLine) >= 1; }));
    client->StopServer();

    const ObservedState state = observer.Snapshot();
    const int failed = FindEvent(state, "log [MirelRdpClientWindow] ExcuteEx failed\n");
    ASSERT_GE(failed, 0);
    EXPECT_EQ(FindEvent(state, "log " + reasonLine, failed), failed + 1);
}

// Every launch fails: the failed line, no onStart, and a stop that ends the
// pause at once instead of waiting it out.
TEST(ServerLoopTest, CommandLineNamingNoExecutableFailsAndStopsPromptly) {
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer("\"/no/such/folder/mrdp-missing-server\"", false);
    ASSERT_TRUE(observer.WaitUntil(
        [](const ObservedState& s) { return s.CountLog("[MirelRdpClientWindow] ExcuteEx failed\n") == 1; }));
    const auto before = std::chrono::steady_clock::now();
    client->StopServer();
    const auto took = std::chrono::steady_clock::now() - before;

    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.starts, 0);
    EXPECT_EQ(state.stops, 0);
    EXPECT_EQ(state.CountLog("[MirelRdpClientWindow] ExcuteEx ok\n"), 0u);
    EXPECT_EQ(state.CountLog("[MirelRdpClientWindow] leave run\n"), 1u);
    // Without the wake event the pause would last its 5 seconds.
    EXPECT_LT(took, std::chrono::milliseconds(4500));
}

// Bytes handed over before the stop reach the server before its input ends,
// in order; bytes handed over after it are dropped without a line. As the
// reader re-arms the wake event when the server ends, the stop does not wait
// out the pause.
TEST(ServerLoopTest, BytesSentBeforeStopReachServerBeforeItsInputCloses) {
    test_support::TempFile record("record");
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(ServerCommandLine({"--record", record.Path()}).c_str(), false);
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));

    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t i = 0; i < 50; ++i) {
        sent.push_back(test_support::SentMessage(static_cast<uint16_t>(1 + i % 7), 16 + i * 97, 3));
        client.Send(sent.back());
    }
    client.Core().SendToServer(sent[0].data(), 0);
    const auto before = std::chrono::steady_clock::now();
    client->StopServer();
    const auto took = std::chrono::steady_clock::now() - before;
    const size_t logsAtStop = observer.Snapshot().logs.size();
    client.Send(test_support::SentMessage(2, 40, 3));

    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    EXPECT_EQ(run.messages, sent);
    EXPECT_TRUE(run.complete);
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.stops, 1);
    // The message sent after the stop is refused with one line.
    EXPECT_EQ(state.logs.size(), logsAtStop + 1);
    EXPECT_TRUE(state.HasLogStartingWith("[MirelRdpClientWindow] no server program is up, message dropped"));
    EXPECT_EQ(state.CountLog("[MirelRdpClientWindow]   write error 1\n"), 0u);
    EXPECT_LT(took, std::chrono::milliseconds(4500));
}

TEST(ServerLoopTest, IdleStopServerOnlyLogs) {
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StopServer();
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.events, std::vector<std::string>{"log [MirelRdpClientWindow] StopServer\n"});
}

// A second start while started only logs; the running server keeps the
// command line of the first.
TEST(ServerLoopTest, SecondStartServerOnlyLogs) {
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(ServerCommandLine({"first"}).c_str(), false);
    // The reader's first line may come after onStart.
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) {
        return s.starts == 1 && s.CountLog("[MirelRdpClientWindow]  ReadLoop enter\n") == 1;
    }));
    const size_t eventsBefore = observer.Snapshot().events.size();
    client->StartServer(ServerCommandLine({"second"}).c_str(), true);
    const ObservedState after = observer.Snapshot();
    ASSERT_EQ(after.events.size(), eventsBefore + 1);
    EXPECT_EQ(after.events.back(), "log [rdp_client] StartServer\n");

    client.Send(Script("args 4"));
    size_t seen = 0;
    EXPECT_EQ(observer.WaitForReply(ReportChannel, seen), std::string("first") + '\0');
    client->StopServer();
    EXPECT_EQ(observer.Snapshot().starts, 1);
}

// After a stop, a start with another command line launches that one.
TEST(ServerLoopTest, RestartUsesTheNewCommandLine) {
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    size_t seen = 0;
    client->StartServer(ServerCommandLine({"first"}).c_str(), false);
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    client.Send(Script("args 4"));
    EXPECT_EQ(observer.WaitForReply(ReportChannel, seen), std::string("first") + '\0');
    client->StopServer();

    client->StartServer(ServerCommandLine({"second", "run"}).c_str(), false);
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 2; }));
    client.Send(Script("args 4"));
    EXPECT_EQ(observer.WaitForReply(ReportChannel, seen), std::string("second") + '\0' + "run" + '\0');
    client->StopServer();
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.stops, 2);
    EXPECT_EQ(state.CountLog("[MirelRdpClientWindow] enter run\n"), 2u);
}

// Releasing a started client stops it first: the server's input is closed
// and the release returns once the server has ended.
TEST(ServerLoopTest, ReleaseWhileStartedStopsFirst) {
    test_support::TempFile record("record");
    RecordingHostObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    client->StartServer(ServerCommandLine({"--record", record.Path()}).c_str(), false);
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    client->Release();
    EXPECT_TRUE(test_support::ParseRecord(record.Read()).complete);
    EXPECT_EQ(observer.Snapshot().stops, 1);
}

}  // namespace
}  // namespace mirel_rdp
