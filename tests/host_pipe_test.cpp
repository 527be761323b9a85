#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"
#include "support/thread_census.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {
namespace {

const std::string WriteError = "[MirelRdpClientWindow]   write error 1\n";

using test_support::ClientUnderTest;
using test_support::HeaderHex;
using test_support::ObservedState;
using test_support::RecordingHostObserver;
using test_support::Script;
using test_support::ServerCommandLine;

const std::string readEnter = "[MirelRdpClientWindow]  ReadLoop enter\n";
const std::string readLeave = "[MirelRdpClientWindow]  ReadLoop leave\n";

// The library's lines between the first reader's enter and leave lines.
std::vector<std::string> ReaderLines(const ObservedState& state) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : state.logs) {
        if (line == readEnter) {
            inside = true;
        } else if (line == readLeave) {
            break;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

class PipeTest : public ::testing::Test {
protected:
    void StartServer() {
        client->StartServer(ServerCommandLine().c_str(), false);
        ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    }
    bool WaitForReaderEnd() {
        return observer.WaitUntil([](const ObservedState& s) { return s.CountLog(readLeave) == 1; });
    }

    RecordingHostObserver observer;
    ClientUnderTest client{&observer};
};

TEST_F(PipeTest, HeaderArrivingInPiecesIsAssembled) {
    StartServer();
    const std::vector<uint8_t> message = test_support::SentMessage(3, 40, 9);
    const std::string hex = test_support::ScriptHex(message);
    // The pause lets the reader take the first 5 bytes on their own.
    client.Send(Script("write " + hex.substr(0, 10) + "\npause 100\nwrite " + hex.substr(10)));
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return !s.messages.empty(); }));
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.messages[0].channel, 3);
    EXPECT_EQ(state.messages[0].bytes, message);
    EXPECT_TRUE(ReaderLines(state).empty());
}

// A header-only message is relayed whole; a channel-0 message goes to the
// dispatch, never to the peer, and does not stop the reading.
TEST_F(PipeTest, MessagesAreRoutedByChannel) {
    StartServer();
    client.Send(Script("send 0 64 32000\nsend 5 16 1\nsend 31 1120 2"));
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.messages.size() == 2; }));
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.packets, 2);
    EXPECT_EQ(state.messages[0].channel, 5);
    EXPECT_EQ(state.messages[0].bytes, test_support::SentMessage(5, 16, 1));
    EXPECT_EQ(state.messages[1].channel, 31);
    EXPECT_EQ(state.messages[1].bytes, test_support::SentMessage(31, 1120, 2));
}

struct LengthCase {
    const char* name;
    int32_t length;
    // The reader's one line before it leaves, or empty for none.
    std::string line;
};

void PrintTo(const LengthCase& value, std::ostream* out) {
    *out << value.name;
}

class LengthTest : public PipeTest, public ::testing::WithParamInterface<LengthCase> {};

// The largest length is taken and its body awaited, until the server's end
// cuts it off; one more is refused; a negative one ends the reader silently.
TEST_P(LengthTest, ReaderEndsAsTheLengthDemands) {
    StartServer();
    client.Send(Script("write " + HeaderHex(GetParam().length, 0) + "00112233\nexit 0"));
    ASSERT_TRUE(WaitForReaderEnd());
    const std::vector<std::string> lines = ReaderLines(observer.Snapshot());
    if (GetParam().line.empty()) {
        EXPECT_TRUE(lines.empty());
    } else {
        EXPECT_EQ(lines, std::vector<std::string>{GetParam().line});
    }
    EXPECT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.stops == 1; }));
}

const LengthCase lengthCases[] = {
    {"Largest", 0xC800000, "[MirelRdpClientWindow]   read error 2\n"},
    {"OneAboveLargest", 0xC800001, "[MirelRdpClientWindow]   read overflow 2\n"},
    {"MinusOne", -1, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, LengthTest, ::testing::ValuesIn(lengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RefusedLengthWhileWritingTest : public PipeTest, public ::testing::WithParamInterface<LengthCase> {};

// The reader stops on the refused length while the server goes on writing
// and so never reads the end of its input: the teardown still ends.
TEST_P(RefusedLengthWhileWritingTest, TeardownStillEnds) {
    StartServer();
    client.Send(Script("write " + HeaderHex(GetParam().length, 2) + "\nflood"));
    ASSERT_TRUE(WaitForReaderEnd());
    // After onStop the reader's wake signal has been taken, so the stop's
    // own signal ends the pause that follows the teardown.
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.stops == 1; }));
    client->StopServer();
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.stops, 1);
    EXPECT_EQ(state.CountLog("[MirelRdpClientWindow] leave run\n"), 1u);
    EXPECT_TRUE(state.messages.empty());
}

const LengthCase refusedCases[] = {
    {"TooLong", 0xC800001, ""},
    {"Negative", -1, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedLengthWhileWritingTest, ::testing::ValuesIn(refusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that closed its input: each message fails with its own line and
// the host lives on (no SIGPIPE on POSIX).
// Once a write has failed nothing more of the run can be written: the
// failure has its line, and what follows is dropped and counted, not logged
// message by message.
TEST_F(PipeTest, WriteToServerThatClosedItsInputLogsOnceAndCountsTheRest) {
    StartServer();
    test_support::TempFile release("release");
    client.Send(Script("close-input " + release.Path()));
    size_t seen = 0;
    ASSERT_EQ(observer.WaitForReply(1, seen), "input closed");
    const std::vector<uint8_t> tiny = test_support::SentMessage(3, 16, 1);
    const auto start = std::chrono::steady_clock::now();
    client.Send(test_support::SentMessage(3, 70000, 1));
    for (int i = 0; i < 200000; ++i) {
        client.Send(tiny);
    }
    EXPECT_TRUE(observer.WaitUntil([](const ObservedState& s) {
        return s.HasLogContaining("dropped: its input is closed") && s.CountLog(WriteError) == 1;
    }));
    std::FILE* made = std::fopen(release.Path().c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    client->StopServer();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.CountLog(WriteError), 1u);
    size_t dropLines = 0;
    for (const std::string& line : state.logs) {
        dropLines += line.find("dropped: its input is closed") != std::string::npos;
    }
    // The first at once, the rest in count lines: one a second at most, and
    // one as the run ends.
    EXPECT_GE(dropLines, 1u);
    EXPECT_LE(dropLines, 3u + static_cast<size_t>(seconds.count()));
}

// On the worker thread SendToServer needs no task: a message sent from
// inside onStart reaches the server beside what a host thread sends.
TEST_F(PipeTest, SendToServerOnWorkerThreadIsWrittenWithoutATask) {
    observer.whenStarted = [this] {
        const std::vector<uint8_t> message = Script("report 4 direct");
        client.Core().SendToServer(message.data(), static_cast<int32_t>(message.size()));
    };
    client->StartServer(ServerCommandLine().c_str(), false);
    client.Send(Script("report 4 posted"));
    size_t seen = 0;
    std::vector<std::string> replies;
    replies.push_back(observer.WaitForReply(4, seen).value_or("none"));
    replies.push_back(observer.WaitForReply(4, seen).value_or("none"));
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{"direct", "posted"}));
}

// Where the server cuts the bytes of three messages into two writes: at
// every byte of the first header, inside the first body, between messages
// and inside the last header. Every message arrives whole and in order,
// whichever bytes one read of the reader brings.
class SplitWriteTest : public PipeTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SplitWriteTest, MessagesArriveWholeWhereverTheWritesAreCut) {
    StartServer();
    const std::vector<std::vector<uint8_t>> messages = {test_support::SentMessage(3, 40, 9),
                                                        test_support::SentMessage(4, 16, 1),
                                                        test_support::SentMessage(5, 300, 2)};
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& message : messages) {
        bytes.insert(bytes.end(), message.begin(), message.end());
    }
    const std::string hex = test_support::ScriptHex(bytes);
    const size_t cut = GetParam() * 2;
    // The pause lets the reader take the first part on its own.
    client.Send(Script(cut == 0 ? "write " + hex
                                : "write " + hex.substr(0, cut) + "\npause 20\nwrite " + hex.substr(cut)));
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.messages.size() == 3; }));
    const ObservedState state = observer.Snapshot();
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(state.messages[i].bytes, messages[i]) << "message " << i;
    }
    EXPECT_TRUE(ReaderLines(state).empty());
}

// 0: all three in one write. Then every cut inside the first header, one in
// its body, at the end of the first message, inside the second header and at
// the start of the third.
INSTANTIATE_TEST_SUITE_P(Cuts, SplitWriteTest,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 30, 40,
                                           47, 56, 60));

// A batch of messages that piled up while the server read nothing.
// How large the messages of a batch are: all within one run of pending
// bytes, or spread over several, which are written one after the other.
struct BatchShape {
    const char* name;
    size_t sizeSpread;
};

void PrintTo(const BatchShape& value, std::ostream* out) {
    *out << value.name;
}

class WriteBatchTest : public PipeTest, public ::testing::WithParamInterface<BatchShape> {
protected:
    void StartRecordingServer() {
        client->StartServer(ServerCommandLine({"--record-each", runs.RecordPrefix()}).c_str(), false);
        ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
        client.Send(Script("hold " + release.Path()));
    }
    std::vector<std::vector<uint8_t>> Batch(size_t count) {
        std::vector<std::vector<uint8_t>> batch;
        for (size_t i = 0; i < count; ++i) {
            batch.push_back(test_support::SentMessage(static_cast<uint16_t>(1 + i % 30),
                                                      16 + (i * 7919) % GetParam().sizeSpread, 4));
        }
        return batch;
    }
    void Release() { std::fclose(std::fopen(release.Path().c_str(), "wb")); }

    test_support::TempFolder runs{"write-batch"};
    test_support::TempFile release{"write-batch-release"};
};

// The server ends halfway through the batch: what it read is the batch's
// beginning, unbroken; the rest is lost without a hang, and the
// next server gets what is sent after the relaunch.
TEST_P(WriteBatchTest, ServerThatEndsHalfwayTakesTheBatchsBeginningAndTheNextRunGoesOn) {
    StartRecordingServer();
    std::vector<std::vector<uint8_t>> batch = Batch(300);
    batch.insert(batch.begin() + 100, Script("exit 0"));
    for (const std::vector<uint8_t>& message : batch) {
        client.Send(message);
    }
    Release();
    ASSERT_TRUE(test_support::WaitForStarts(observer, 2));
    client.Send(Script("report 7 next run"));
    size_t seen = 0;
    ASSERT_EQ(observer.WaitForReply(7, seen), "next run");
    client->StopServer();

    const std::vector<std::vector<uint8_t>> recorded = runs.RecordedRuns();
    ASSERT_GE(recorded.size(), 2u);
    const test_support::RecordedRun first = test_support::ParseRecord(recorded[0]);
    // The hold script, then the batch up to the exit script.
    ASSERT_EQ(first.messages.size(), 102u);
    for (size_t i = 0; i <= 100; ++i) {
        EXPECT_EQ(first.messages[i + 1], batch[i]) << "message " << i;
    }
    // Whether the rest of the batch is reported depends on the pipe: a pipe
    // that holds it all takes it, and it goes with the server.
}

// StopServer while the worker is inside the batch's write: the stop waits
// for the batch, and every message handed over before it arrives.
TEST_P(WriteBatchTest, StopWhileABatchIsWrittenDeliversTheWholeBatch) {
    StartRecordingServer();
    const std::vector<std::vector<uint8_t>> batch = Batch(300);
    for (const std::vector<uint8_t>& message : batch) {
        client.Send(message);
    }
    std::thread stopper([&] { client->StopServer(); });
    Release();
    stopper.join();

    const std::vector<std::vector<uint8_t>> recorded = runs.RecordedRuns();
    ASSERT_EQ(recorded.size(), 1u);
    const test_support::RecordedRun run = test_support::ParseRecord(recorded[0]);
    EXPECT_TRUE(run.complete);
    ASSERT_EQ(run.messages.size(), batch.size() + 1);
    for (size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(run.messages[i + 1], batch[i]) << "message " << i;
    }
}

// 300 messages of up to 2,000 bytes fit one run; of up to 30,000 bytes they
// take about four, and the exit script of the first test comes in the second.
INSTANTIATE_TEST_SUITE_P(Shapes, WriteBatchTest,
                         ::testing::Values(BatchShape{"WithinOneRun", 2000}, BatchShape{"AcrossRuns", 30000}),
                         [](const ::testing::TestParamInfo<BatchShape>& info) {
                             return std::string(info.param.name);
                         });

// Messages that the reader reads ahead while earlier ones are compressed on
// the pool leave in the order read, each message's packets together.
class ReadAheadTest : public PipeTest {
protected:
    void SetUp() override {
        observer.carry = [this](int channel, const char* packet, int) {
            const uint16_t flags =
                wire::ReadU16(reinterpret_cast<const uint8_t*>(packet) + PeerPacketHeader::FlagsOffset);
            std::lock_guard<std::mutex> guard(packetsLock);
            if (inMessage >= 0 && inMessage != channel) {
                interleaved = true;
            }
            inMessage = (flags & FlagLast) ? -1 : channel;
        };
    }

    // Every size class: uncompressed, one stream, blocks; and a channel-0
    // message for the peer (type 8) between two large ones.
    struct Sent {
        uint16_t channel;
        uint32_t length;
        uint16_t type;
    };
    static std::vector<Sent> Mixed() {
        return {{1, 200000, 1}, {0, 100, 8},    {2, 40000, 1}, {3, 100, 1},  {4, 5000, 1},
                {0, 3000, 8},   {5, 300000, 1}, {6, 16, 1},    {7, 1121, 1}, {8, 70000, 1}};
    }
    static std::string ScriptOf(const std::vector<Sent>& sent) {
        std::string script;
        for (const Sent& each : sent) {
            script += "send " + std::to_string(each.channel) + " " + std::to_string(each.length) + " " +
                      std::to_string(each.type) + "\n";
        }
        return script;
    }
    void ExpectInOrder(const ObservedState& state, const std::vector<Sent>& sent, size_t from) {
        ASSERT_GE(state.messages.size(), from + sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const test_support::ReceivedMessage& got = state.messages[from + i];
            EXPECT_EQ(got.channel, sent[i].channel) << "message " << i;
            EXPECT_EQ(got.bytes, test_support::SentMessage(sent[i].channel, sent[i].length, sent[i].type))
                << "message " << i;
        }
        std::lock_guard<std::mutex> guard(packetsLock);
        EXPECT_FALSE(interleaved);
    }

    // Guards the packet order seen by the observer's carry hook: the reader
    // thread and the test thread.
    std::mutex packetsLock;
    int inMessage = -1;
    bool interleaved = false;
};

TEST_F(ReadAheadTest, MixedSizesAndChannelsLeaveInTheOrderRead) {
    StartServer();
    const std::vector<Sent> sent = Mixed();
    // Three rounds back to back, so that the reader is always ahead.
    client.Send(Script(ScriptOf(sent) + ScriptOf(sent) + ScriptOf(sent)));
    ASSERT_TRUE(
        observer.WaitUntil([&](const ObservedState& s) { return s.messages.size() == 3 * sent.size(); }));
    const ObservedState state = observer.Snapshot();
    for (size_t round = 0; round < 3; ++round) {
        ExpectInOrder(state, sent, round * sent.size());
    }
}

// The server ends while its last messages are still compressed: they all
// leave before the run ends, and the next run starts afresh.
TEST_F(ReadAheadTest, ServerEndingWhileMessagesAreInThePoolLosesNoneAndIsRelaunched) {
    StartServer();
    const std::vector<Sent> sent = Mixed();
    client.Send(Script(ScriptOf(sent) + "exit 0"));
    ASSERT_TRUE(test_support::WaitForStarts(observer, 2));
    ExpectInOrder(observer.Snapshot(), sent, 0);
    client.Send(Script(ScriptOf(sent)));
    ASSERT_TRUE(
        observer.WaitUntil([&](const ObservedState& s) { return s.messages.size() == 2 * sent.size(); }));
    ExpectInOrder(observer.Snapshot(), sent, sent.size());
}

// A stop while messages are in the pool: once StopServer has returned,
// every message the server wrote has left.
TEST_F(ReadAheadTest, StopWhileMessagesAreInThePoolSendsThemAllFirst) {
    StartServer();
    const std::vector<Sent> sent = Mixed();
    client.Send(Script(ScriptOf(sent) + "report 9 written"));
    size_t seenReports = 0;
    ASSERT_EQ(observer.WaitForReply(9, seenReports), "written");
    client->StopServer();
    ExpectInOrder(observer.Snapshot(), sent, 0);
}

// Each request compares the caller's thread with the worker's. Host threads
// that make requests must not get a kernel object of ours for their life:
// only the threads that wait need one.
TEST(HostThreadTest, RequestsFromManyHostThreadsLeaveNoDescriptorWithThem) {
    constexpr int threads = 8;
    RecordingHostObserver observer;
    test_support::TempFile record("record");
    ClientUnderTest client(&observer);
    client->StartServer(ServerCommandLine({"--record", record.Path()}).c_str(), false);
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    // onStart comes before the worker's first wait, which makes the worker's
    // own inbox: a request answered shows that it has waited.
    client.Send(Script("report 1 ready"));
    size_t seen = 0;
    ASSERT_EQ(observer.WaitForReply(1, seen), "ready");
    const test_support::ProcessCensus before = test_support::TakeCensus();
    if (!before.descriptors) {
        GTEST_SKIP() << "this platform does not let a test count its descriptors";
    }
    // Requests come from one host thread at a time.
    std::mutex requestLock;
    const test_support::ProcessCensus during = test_support::CensusWhileThreadsLive(threads, [&](int i) {
        std::lock_guard<std::mutex> guard(requestLock);
        client->CreateDisk(("disk-" + std::to_string(i)).c_str(), "folder");
    });
    EXPECT_EQ(during.descriptors, before.descriptors);

    client->StopServer();
    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    size_t creates = 0;
    for (const std::vector<uint8_t>& message : run.messages) {
        creates += message.size() >= PipeMessageHeader::Size &&
                   ReadPipeMessageHeader(message.data()).type == MsgCreateDisk;
    }
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(creates, static_cast<size_t>(threads));
}

}  // namespace
}  // namespace mirel_rdp
