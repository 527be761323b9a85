#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "protocol/pipe_message.h"
#include "support/server_fixture.h"
#include "support/thread_census.h"

namespace mirel_rdp {
namespace {

using testing::ClientUnderTest;
using testing::HeaderHex;
using testing::ObservedState;
using testing::RecordingHostObserver;
using testing::Script;
using testing::ServerCommandLine;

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
    const std::vector<uint8_t> message = testing::SentMessage(3, 40, 9);
    const std::string hex = testing::ScriptHex(message);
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
    EXPECT_EQ(state.messages[0].bytes, testing::SentMessage(5, 16, 1));
    EXPECT_EQ(state.messages[1].channel, 31);
    EXPECT_EQ(state.messages[1].bytes, testing::SentMessage(31, 1120, 2));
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
TEST_F(PipeTest, WriteToServerThatClosedItsInputLogsEachFailure) {
    StartServer();
    testing::TempFile release("release");
    client.Send(Script("close-input " + release.Path()));
    size_t seen = 0;
    ASSERT_EQ(observer.WaitForReply(1, seen), "input closed");
    client.Send(testing::SentMessage(3, 100, 1));
    client.Send(testing::SentMessage(3, 70000, 1));
    EXPECT_TRUE(observer.WaitUntil(
        [](const ObservedState& s) { return s.CountLog("[MirelRdpClientWindow]   write error 1\n") == 2; }));
    std::FILE* made = std::fopen(release.Path().c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    client->StopServer();
}

// On the worker thread SendToServer writes at once, ahead of what other
// threads posted before and is still queued.
TEST_F(PipeTest, SendToServerOnWorkerThreadWritesAtOnce) {
    observer.whenStarted = [this] {
        const std::vector<uint8_t> message = Script("report 4 direct");
        client.Core().SendToServer(message.data(), static_cast<int32_t>(message.size()));
    };
    client->StartServer(ServerCommandLine().c_str(), false);
    client.Send(Script("report 4 posted"));
    size_t seen = 0;
    EXPECT_EQ(observer.WaitForReply(4, seen), "direct");
    EXPECT_EQ(observer.WaitForReply(4, seen), "posted");
}

// Each request compares the caller's thread with the worker's. Host threads
// that make requests must not get a kernel object of ours for their life:
// only the threads that wait need one.
TEST(HostThreadTest, RequestsFromManyHostThreadsLeaveNoDescriptorWithThem) {
    constexpr int threads = 8;
    RecordingHostObserver observer;
    testing::TempFile record("record");
    ClientUnderTest client(&observer);
    client->StartServer(ServerCommandLine({"--record", record.Path()}).c_str(), false);
    ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    const testing::ProcessCensus before = testing::TakeCensus();
    if (!before.descriptors) {
        GTEST_SKIP() << "this platform does not let a test count its descriptors";
    }
    // Requests come from one host thread at a time.
    std::mutex requestLock;
    const testing::ProcessCensus during = testing::CensusWhileThreadsLive(threads, [&](int i) {
        std::lock_guard<std::mutex> guard(requestLock);
        client->CreateDisk(("disk-" + std::to_string(i)).c_str(), "folder");
    });
    EXPECT_EQ(during.descriptors, before.descriptors);

    client->StopServer();
    bool complete = false;
    size_t creates = 0;
    for (const std::vector<uint8_t>& message : testing::RecordedMessages(record.Read(), complete)) {
        creates += message.size() >= PipeMessageHeader::Size &&
                   ReadPipeMessageHeader(message.data()).type == MsgCreateDisk;
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(creates, static_cast<size_t>(threads));
}

}  // namespace
}  // namespace mirel_rdp
