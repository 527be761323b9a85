// Server processes that break the pipe protocol or the contract: each run is
// torn down within a bounded time with the right lines, and the next launch
// is clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/bounded_call.h"
#include "support/reliability_counts.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"

namespace mirel_rdp {
namespace {

using test_support::ClientUnderTest;
using test_support::HeaderHex;
using test_support::ObservedState;
using test_support::ReadingObserver;
using test_support::RecordingHostObserver;
using test_support::Script;
using test_support::ScriptHex;
using test_support::ServerCommandLine;

constexpr std::chrono::seconds StopLimit{60};
const std::string readError1 = "[MirelRdpClientWindow]   read error 1\n";
const std::string readError2 = "[MirelRdpClientWindow]   read error 2\n";
const std::string readOverflow = "[MirelRdpClientWindow]   read overflow 2\n";
const std::string writeError = "[MirelRdpClientWindow]   write error 1\n";
const std::string launched = "[MirelRdpClientWindow] ExcuteEx ok\n";
const std::string leaveRun = "[MirelRdpClientWindow] leave run\n";

void StopWithin(ClientUnderTest& client, const std::string& what) {
    test_support::FinishesWithin(StopLimit, "StopServer " + what, [&] { client->StopServer(); });
}

void WaitOrAbandon(bool reached, const std::string& what) {
    if (!reached) {
        test_support::AbandonTest(what);
    }
}

// The prologue of every test here: the server is up before the fault starts.
void LaunchAndWaitForStart(ClientUnderTest& client, RecordingHostObserver& observer,
                           const std::string& commandLine = ServerCommandLine()) {
    client->StartServer(commandLine.c_str(), false);
    WaitOrAbandon(test_support::WaitForStarts(observer, 1), "no launch");
}

// The relaunched server answers, so the client serves again after the fault.
void ExpectCleanRelaunch(ClientUnderTest& client, ReadingObserver& observer, int runs) {
    test_support::EndPause(client);
    WaitOrAbandon(test_support::WaitForStarts(observer, runs + 1), "no relaunch after the faulty run");
    client.Send(Script("report 4 relaunched"));
    size_t seen = 0;
    EXPECT_EQ(observer.WaitForReply(4, seen), "relaunched");
}

struct TeardownCase {
    const char* name;
    std::string script;
    // The reader's lines before it leaves.
    std::vector<std::string> lines;
    bool exitsAtFirstStart = false;
};

void PrintTo(const TeardownCase& row, std::ostream* out) {
    *out << row.name;
}

class HostileServerTest : public ::testing::TestWithParam<TeardownCase> {};

// One faulty run: it ends by itself (or by its refused header), the reader
// leaves with the case's lines, onStop comes once, the pause is ended by the
// next message, and the server that is launched then answers.
TEST_P(HostileServerTest, RunIsTornDownAndTheNextLaunchIsClean) {
    const TeardownCase& row = GetParam();
    test_support::TempFile marker("first-start");
    std::vector<std::string> options;
    if (row.exitsAtFirstStart) {
        options = {"--exit-at-first-start", marker.Path()};
    }
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(ServerCommandLine(options).c_str(), false);
    WaitOrAbandon(test_support::WaitForStarts(observer, 1), "no first launch");
    if (!row.script.empty()) {
        client.Send(Script(row.script));
    }
    WaitOrAbandon(test_support::WaitForStops(observer, 1), "the faulty run was not torn down");
    EXPECT_EQ(test_support::ReaderLines(observer.Snapshot(), 0), row.lines);

    ExpectCleanRelaunch(client, observer, 1);
    StopWithin(client, "after the relaunch");
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.starts, 2);
    EXPECT_EQ(state.stops, 2);
    EXPECT_EQ(state.CountLog(launched), 2u);
    EXPECT_EQ(state.CountLog(leaveRun), 1u);
    EXPECT_EQ(test_support::ReaderLines(state, 1), std::vector<std::string>{readError1});
}

std::string HeaderPart(int32_t length, uint16_t channel, size_t bytes) {
    return HeaderHex(length, channel, 1).substr(0, bytes * 2);
}

const TeardownCase teardownCases[] = {
    {"ExitsRightAfterStart", "", {readError1}, true},
    {"ExitsInTheMiddleOfAHeader", "write " + HeaderPart(40, 3, 7) + "\nexit 0", {readError1}},
    {"ExitsInTheMiddleOfABody",
     "write " + HeaderHex(100, 3, 1) + ScriptHex(std::vector<uint8_t>(20, 0xAB)) + "\nexit 0",
     {readError2}},
    {"ExitsInTheMiddleOfAControlBody",
     "write " + HeaderHex(64, 0, 0x8001) + "00000000\nexit 0",
     {readError2}},
    {"LengthJustAboveTheLimit", "write " + HeaderHex(MaxMessageLength + 1, 3), {readOverflow}},
    {"LengthFarAboveTheLimit", "write " + HeaderHex(0x7FFFFFFF, 0), {readOverflow}},
    {"LengthMinusOne", "write " + HeaderHex(-1, 3), {}},
    {"LengthMinusSixteen", "write " + HeaderHex(-16, 0), {}},
    {"LengthMostNegative", "write " + HeaderHex(INT32_MIN, 5), {}},
    {"RefusedLengthThenKeepsWriting",
     "write " + HeaderHex(MaxMessageLength + 1, 2) + "\nflood",
     {readOverflow}},
    {"NegativeLengthThenKeepsWriting", "write " + HeaderHex(-1, 2) + "\nflood", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileServerTest, ::testing::ValuesIn(teardownCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that ends at once on every launch: one launch per pause, each
// pause waited out in full when nothing ends it early, never a busy loop.
TEST(RelaunchStormTest, ServerThatAlwaysExitsAtOnceIsLaunchedOncePerPause) {
    const int launches = test_support::PlannedCount({2, 2, 2, 2, 6});
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(ServerCommandLine({"--exit-at-start"}).c_str(), false);
    WaitOrAbandon(observer.WaitUntil([&](const ObservedState& s) { return s.starts >= launches; },
                                     std::chrono::seconds(30 + 10 * launches)),
                  "the crashing server was not relaunched");
    const std::vector<std::chrono::steady_clock::time_point> times = observer.StartTimes();
    StopWithin(client, "during a relaunch storm");

    const ObservedState state = observer.Snapshot();
    ASSERT_GE(times.size(), static_cast<size_t>(launches));
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(4500)) << "launch " << i;
    }
    EXPECT_EQ(state.CountLog(launched), static_cast<size_t>(state.starts));
    EXPECT_EQ(state.stops, state.starts);
    EXPECT_EQ(state.CountLog(readError1), static_cast<size_t>(state.starts));
}

// Enough bytes to fill any pipe buffer many times over while the server
// does not read.
std::vector<std::vector<uint8_t>> PipeFillingMessages() {
    std::vector<std::vector<uint8_t>> messages;
    for (uint32_t i = 0; i < 64; ++i) {
        messages.push_back(test_support::SentMessage(static_cast<uint16_t>(1 + i % 30), 32768 + i, 2));
    }
    return messages;
}

void SendAll(ClientUnderTest& client, const std::vector<std::vector<uint8_t>>& messages) {
    for (const auto& message : messages) {
        client.Send(message);
    }
}

// While the server does not read, the worker's write blocks and the host's
// SendToServer calls only queue; once the server reads again it gets every
// message whole and in order.
TEST(StalledServerTest, ServerThatStopsReadingGetsEverythingOnceItReadsAgain) {
    test_support::TempFile record("record");
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    LaunchAndWaitForStart(client, observer, ServerCommandLine({"--record", record.Path()}));
    const std::vector<uint8_t> stall = Script("pause 1500");
    client.Send(stall);
    const std::vector<std::vector<uint8_t>> messages = PipeFillingMessages();
    SendAll(client, messages);
    const std::vector<uint8_t> report = Script("report 4 caught up");
    client.Send(report);
    size_t seen = 0;
    EXPECT_EQ(observer.WaitForReply(4, seen), "caught up");
    StopWithin(client, "after the stall");

    std::vector<std::vector<uint8_t>> expected = {stall};
    expected.insert(expected.end(), messages.begin(), messages.end());
    expected.push_back(report);
    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    EXPECT_TRUE(run.messages == expected);
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(observer.Snapshot().CountLog(writeError), 0u);
}

// StopServer while the worker is blocked writing to a server that never
// reads again: the stop cannot close the input before the write ends, so it
// returns once the server has ended by itself; the writes that were left
// fail with their line and nothing is relaunched.
TEST(StalledServerTest, StopWhileTheWriterIsBlockedEndsOnceTheServerEnds) {
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    LaunchAndWaitForStart(client, observer);
    client.Send(Script("pause 1000\nexit 0"));
    SendAll(client, PipeFillingMessages());
    StopWithin(client, "while the writer is blocked");

    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.starts, 1);
    EXPECT_EQ(state.stops, 1);
    // The stop gives up on the stalled writes, or a write fails first as
    // the server ends: either way what it never took is reported.
    EXPECT_TRUE(state.CountLog(writeError) >= 1 || state.HasLogContaining("dropped: the client is stopping"));
    EXPECT_EQ(state.CountLog(leaveRun), 1u);
    EXPECT_EQ(test_support::ReaderLines(state, 0), std::vector<std::string>{readError1});
}

// The same server without a stop: the run ends when the server does, and the
// next launch serves normally.
TEST(StalledServerTest, ServerThatNeverReadsAgainIsRelaunched) {
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    LaunchAndWaitForStart(client, observer);
    client.Send(Script("pause 1000\nexit 0"));
    SendAll(client, PipeFillingMessages());
    WaitOrAbandon(test_support::WaitForStops(observer, 1), "the stalled run was not torn down");
    ExpectCleanRelaunch(client, observer, 1);
    StopWithin(client, "after the relaunch");
    // Whether a write fails first or the run's end is seen first, the bytes
    // the server never took are reported.
    const ObservedState state = observer.Snapshot();
    EXPECT_TRUE(state.CountLog(writeError) >= 1 || state.HasLogContaining("dropped: its run ended"));
}

// The reader stops on a refused length while the server goes on writing and
// never reads again, and the host keeps sending: the worker is blocked in a
// write to the server, the server in a write to the client. The run must
// still end, and the next launch serve.
TEST(StalledServerTest, RefusedLengthWhileServerFloodsAndHostSendsStillEnds) {
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    LaunchAndWaitForStart(client, observer);
    // The pause lets the host's messages fill the server's input first.
    client.Send(Script("pause 300\nwrite " + HeaderHex(MaxMessageLength + 1, 2) + "\nflood"));
    SendAll(client, PipeFillingMessages());
    WaitOrAbandon(test_support::WaitForStops(observer, 1), "the run did not end after the refused length");
    EXPECT_EQ(test_support::ReaderLines(observer.Snapshot(), 0), std::vector<std::string>{readOverflow});
    ExpectCleanRelaunch(client, observer, 1);
    StopWithin(client, "after the relaunch");
}

// Takes its time over every failed write's line, as a host that logs to a
// slow place does: the worker then fails writes more slowly than the host
// sends.
class SlowLogObserver : public ReadingObserver {
public:
    void onLog(const char* text, int length) override {
        if (std::string(text, static_cast<size_t>(length)).find("write error") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ReadingObserver::onLog(text, length);
    }
};

// The server ends while the host keeps sending faster than writes to the
// ended server fail: the queue never runs empty, and tasks win over the wake
// event that the reader set. The run must still end, and the next server
// get the traffic.
TEST(BusyHostTest, ServerThatEndsWhileTheHostKeepsSendingIsRelaunched) {
    SlowLogObserver observer;
    ClientUnderTest client(&observer);
    LaunchAndWaitForStart(client, observer);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (uint32_t i = 0; !stop; ++i) {
            client.Send(test_support::SentMessage(static_cast<uint16_t>(1 + i % 31), 4000, 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    client.Send(Script("pause 100\nexit 0"));
    const bool relaunched = test_support::WaitForStarts(observer, 2);
    stop = true;
    sender.join();
    WaitOrAbandon(relaunched, "the ended server's run never ended while the host kept sending");
    client.Send(Script("report 4 relaunched"));
    size_t seen = 0;
    EXPECT_EQ(observer.WaitForReply(4, seen), "relaunched");
    StopWithin(client, "after the busy relaunch");
    EXPECT_EQ(observer.Snapshot().stops, 2);
}

class ShortLengthTest : public ::testing::TestWithParam<uint16_t> {};

// Lengths 0 to 15 are not refused: no body is read, the message handed on is
// that many header bytes, and the reading goes on with the next message. On
// channel 0 the headers carry types whose fields lie beyond them.
TEST_P(ShortLengthTest, IsHandedOnAndReadingGoesOn) {
    const uint16_t channel = GetParam();
    const uint16_t types[] = {MsgReplyFlag | MsgCreateDisk,
                              MsgReplyFlag | MsgDestoryDisk,
                              MsgCreateRemoteDisk,
                              MsgDestoryRemoteDisk,
                              MsgServerLog,
                              MsgReplyFlag | MsgPeerRequest};
    std::string script;
    std::vector<std::vector<uint8_t>> headers;
    for (int32_t length = 0; length < 16; ++length) {
        std::vector<uint8_t> header = test_support::PipeMessage(channel, types[length % 6]);
        wire::WriteI32(header.data() + 4, length);
        script += "write " + ScriptHex(header) + "\n";
        headers.push_back(header);
    }
    script += "send 5 40 1";
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    LaunchAndWaitForStart(client, observer);
    client.Send(Script(script));
    const bool arrived = observer.WaitUntil([](const ObservedState& s) {
        return std::any_of(s.messages.begin(), s.messages.end(),
                           [](const test_support::ReceivedMessage& message) { return message.channel == 5; });
    });
    WaitOrAbandon(arrived, "the message after the short ones did not arrive");
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.CountLog(test_support::ReadLeaveLine), 0u);
    EXPECT_EQ(state.stops, 0);
    ASSERT_FALSE(state.messages.empty());
    EXPECT_EQ(state.messages.back().bytes, test_support::SentMessage(5, 40, 1));
    if (channel != 0) {
        // The peer gets what holds a channel field: lengths 10 to 15.
        std::vector<std::vector<uint8_t>> relayed;
        for (const auto& message : state.messages) {
            if (message.channel == channel) {
                relayed.push_back(message.bytes);
            }
        }
        std::vector<std::vector<uint8_t>> expected;
        for (int32_t length = 10; length < 16; ++length) {
            expected.emplace_back(headers[static_cast<size_t>(length)].begin(),
                                  headers[static_cast<size_t>(length)].begin() + length);
        }
        EXPECT_EQ(relayed, expected);
    }
    StopWithin(client, "after the short lengths");
}

INSTANTIATE_TEST_SUITE_P(Channels, ShortLengthTest, ::testing::Values(0, 3),
                         [](const auto& info) { return "Channel" + std::to_string(info.param); });

// Channel-0 messages with random bodies: types that the dispatch reads, with
// offsets inside, at the edge of, beyond and before the message, strings
// without their zero byte. The client reads none of it outside the message,
// and the well-formed message that follows is relayed.
std::vector<uint8_t> GarbageControlMessage(std::mt19937& random) {
    static const uint16_t types[] = {MsgReplyFlag | MsgCreateDisk,
                                     MsgReplyFlag | MsgDestoryDisk,
                                     MsgReplyFlag | MsgDestoryDisks,
                                     MsgReplyFlag | MsgPeerRequest,
                                     MsgCreateRemoteDisk,
                                     MsgDestoryRemoteDisk,
                                     MsgDestoryRemoteDisks,
                                     MsgPeerRequest,
                                     MsgServerLog,
                                     0x7FFF,
                                     0xFFFF};
    const size_t bodySize = std::uniform_int_distribution<size_t>(0, 96)(random);
    std::vector<uint8_t> body(bodySize);
    for (uint8_t& byte : body) {
        // Mostly printable, so that strings run on without a zero byte.
        byte = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 9)(random) == 0
                                        ? 0
                                        : std::uniform_int_distribution<int>('a', 'z')(random));
    }
    const int32_t length = static_cast<int32_t>(16 + bodySize);
    const int32_t fieldValues[] = {0,          1,  length - 32, length - 28, length - 16, length,
                                   length + 1, -1, -4096,       INT32_MIN,   INT32_MAX,   0x10000};
    for (size_t at = 0; at + 4 <= bodySize; at += 4) {
        if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
            const size_t pick = std::uniform_int_distribution<size_t>(0, std::size(fieldValues) - 1)(random);
            wire::WriteI32(body.data() + at, fieldValues[pick]);
        }
    }
    const uint16_t type = types[std::uniform_int_distribution<size_t>(0, std::size(types) - 1)(random)];
    std::vector<uint8_t> message = test_support::PipeMessage(0, type, body);
    wire::WriteI32(message.data() + 12, static_cast<int32_t>(random()));
    return message;
}

TEST(GarbageServerTest, GarbageOnChannelZeroIsSurvivedAndTheNextMessageArrives) {
    const int count = test_support::PlannedCount({600, 300, 150, 60, 6000});
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    LaunchAndWaitForStart(client, observer);
    // Well-formed replies among the garbage must still reach the observer.
    std::vector<uint8_t> replyBody(16 + 3, 0);
    replyBody[0] = 7;
    replyBody[16] = 'o';
    replyBody[17] = 'k';
    const std::string reply = "write " + ScriptHex(test_support::PipeMessage(0, 0x8001, replyBody)) + "\n";
    size_t replies = 0;
    std::string script;
    for (int i = 0; i < count; ++i) {
        script += "write " + ScriptHex(GarbageControlMessage(random)) + "\n";
        if (i % 20 == 19) {
            script += reply;
            ++replies;
        }
        if (i % 100 == 99) {
            client.Send(Script(script));
            script.clear();
        }
    }
    client.Send(Script(script + "send 3 40 1"));
    const bool arrived = observer.WaitUntil(
        [](const ObservedState& s) { return !s.messages.empty() && s.messages.back().channel == 3; });
    WaitOrAbandon(arrived, "the message after the garbage did not arrive");
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.messages.back().bytes, test_support::SentMessage(3, 40, 1));
    EXPECT_GE(observer.StringsRead(), replies);
    EXPECT_EQ(state.stops, 0);
    EXPECT_EQ(state.CountLog(test_support::ReadLeaveLine), 0u);
    StopWithin(client, "after the garbage");
}

}  // namespace
}  // namespace mirel_rdp
