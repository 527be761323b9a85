/*
 * Feeds hand-built control messages straight into a client and checks what its observer sees and
 * in which order. Depending on the type, a message becomes a log line followed by a callback, is
 * passed on as text, is relayed to the peer as packets, or is ignored. ControlMessage, Area and
 * Cut build the input; RecordingObserver keeps the calls in one sequence, which ExpectCalls
 * compares entry by entry. Most tests also check that nothing goes back to the server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/byte_text.h"
#include "support/peer_packets.h"
#include "support/recording_client.h"
#include "support/recording_observer.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {
namespace {

using test_support::LibraryLine;
using test_support::ObserverCall;
using test_support::RecordedCall;
using test_support::RecordingClient;
using test_support::RecordingObserver;
using test_support::ToHex;
using Bytes = std::vector<uint8_t>;

// A channel-0 message: header, 32-bit fields from byte 16 on, then the area
// bytes from `areaAt` on.
Bytes ControlMessage(uint16_t type, std::vector<int32_t> fields = {}, int32_t areaAt = 32,
                     const std::string& area = {}) {
    // The message must hold both the fields and the area, so its length is the larger of the two
    // ends. Two fields end at 16 + 8 = 24; with "disk" and its zero at 32 the message is 37 bytes,
    // and without an area it stays at 24.
    const size_t fieldsEnd = PipeMessageHeader::Size + 4 * fields.size();
    const size_t length = std::max(fieldsEnd, area.empty() ? fieldsEnd : areaAt + area.size());
    Bytes message(length, 0);
    PipeMessageHeader header;
    header.length = static_cast<int32_t>(length);
    header.type = type;
    header.id = 77;
    WritePipeMessageHeader(message.data(), header);
    for (size_t i = 0; i < fields.size(); ++i) {
        wire::WriteI32(message.data() + 16 + 4 * i, fields[i]);
    }
    // The area is copied last and replaces any field that reaches past areaAt. With no area
    // nothing is copied, and offset 0 keeps the iterator within a message that may be shorter than
    // areaAt, such as a bare 16-byte header.
    std::copy(area.begin(), area.end(), message.begin() + (area.empty() ? 0 : areaAt));
    return message;
}

// The length in the header keeps its old value, so a cut message claims more bytes than it has.
// The expected "too short" lines show the real size.
Bytes Cut(Bytes message, size_t size) {
    message.resize(size);
    return message;
}

// Each string is followed by its own zero, and offsets in the fields count from the start of the
// result. For "a", "bb", "ccc" the strings start at 0, 2 and 5, and 9 is the end.
std::string Area(std::initializer_list<const char*> strings) {
    std::string area;
    for (const char* text : strings) {
        area += text;
        area += '\0';
    }
    return area;
}

// What one observer call should look like; a Log entry compares its text.
struct Expected {
    ObserverCall call;
    // For a Log entry the first element is the complete line; for other calls these are the string
    // arguments in order.
    std::vector<std::string> strings;
    // Compared for calls other than Log. Callbacks without a result are expected to record 0.
    int result = 0;
};

Expected Line(const std::string& text) {
    return {ObserverCall::Log, {LibraryLine(text)}};
}

void ExpectCalls(const RecordingObserver& observer, const std::vector<Expected>& expected) {
    const auto calls = observer.AllCalls();
    // A failed ASSERT leaves this helper but not the test that called it. It has to come before
    // the loop, which indexes both vectors by the same position.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        // Comparing the names rather than the enum values makes a failure readable.
        EXPECT_EQ(test_support::ToString(calls[i].call), test_support::ToString(expected[i].call));
        if (expected[i].call == ObserverCall::Log) {
            std::string text(calls[i].bytes.begin(), calls[i].bytes.end());
            // Removes at most one closing zero, so a line matches whether or not the recorded
            // bytes include its terminator.
            if (!text.empty() && text.back() == '\0') {
                text.pop_back();
            }
            EXPECT_EQ(text, expected[i].strings.at(0));
        } else {
            EXPECT_EQ(calls[i].strings, expected[i].strings);
            EXPECT_EQ(calls[i].result, expected[i].result);
        }
    }
}

struct DispatchCase {
    const char* name;
    Bytes message;
    std::vector<Expected> calls;
};

void PrintTo(const DispatchCase& row, std::ostream* out) {
    *out << row.name;
}

class DispatchRowTest : public ::testing::TestWithParam<DispatchCase> {};

// AllCalls holds log lines and callbacks together, so comparing by position also proves that the
// line is written before the callback runs.
TEST_P(DispatchRowTest, LogsFirstThenCallsObserverWithStringsFromTheArea) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    client.OnControlMessage(GetParam().message);
    ExpectCalls(observer, GetParam().calls);
    EXPECT_TRUE(client.ServerMessages().empty());
}

// Fields start at byte 16 and the string area at byte 32. In a reply the first field is the
// result, shown in hex, and the second the name's offset: {-2, 3} with "ab", "cd" skips three
// bytes, names "cd" and prints fffffffe. Type 3 reads three offsets, passes all three strings and
// logs the first and third. Type 4 uses the fields at 16 and 24, so even -100 at byte 20 does no
// harm. A message cut to 12 bytes still ends just after its type word.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchRowTest,
    ::testing::Values(DispatchCase{"CreateDiskReply",
                                   ControlMessage(0x8001, {0, 0}, 32, Area({"disk"})),
                                   {Line("[MirelRdpClient]  afterCreateDisk disk, 0\n"),
                                    {ObserverCall::AfterCreateDisk, {"disk"}, 0}}},
                      DispatchCase{"CreateDiskReplyNegativeResultShownInHex",
                                   ControlMessage(0x8001, {-2, 3}, 32, Area({"ab", "cd"})),
                                   {Line("[MirelRdpClient]  afterCreateDisk cd, fffffffe\n"),
                                    {ObserverCall::AfterCreateDisk, {"cd"}, -2}}},
                      DispatchCase{"DestoryDiskReply",
                                   ControlMessage(0x8002, {0x1F, 2}, 32, Area({"x", "name"})),
                                   {Line("[MirelRdpClient]  afterDestoryDisk name, 1f\n"),
                                    {ObserverCall::AfterDestoryDisk, {"name"}, 0x1F}}},
                      DispatchCase{"DestoryDisksReply",
                                   ControlMessage(0x8005),
                                   {Line("[MirelRdpClient]  afterDestoryDisks  \n"),
                                    {ObserverCall::AfterDestoryDisks, {}}}},
                      DispatchCase{"CreateRemoteDiskLogsFirstAndThird",
                                   ControlMessage(3, {0, 2, 5, 9}, 32, Area({"a", "bb", "ccc"})),
                                   {Line("[MirelRdpClient]  onCreateRemoteDisk a, ccc\n"),
                                    {ObserverCall::CreateRemoteDisk, {"a", "bb", "ccc"}}}},
                      DispatchCase{"CreateRemoteDiskFieldsInAnyOrder",
                                   ControlMessage(3, {5, 0, 2, 9}, 32, Area({"a", "bb", "ccc"})),
                                   {Line("[MirelRdpClient]  onCreateRemoteDisk ccc, bb\n"),
                                    {ObserverCall::CreateRemoteDisk, {"ccc", "a", "bb"}}}},
                      DispatchCase{"DestoryRemoteDiskSkipsFieldTwenty",
                                   ControlMessage(4, {0, 2, 5, 9}, 32, Area({"a", "bb", "ccc"})),
                                   {Line("[MirelRdpClient]  onDestoryRemoteDisk a, ccc\n"),
                                    {ObserverCall::DestoryRemoteDisk, {"a", "ccc"}}}},
                      DispatchCase{"DestoryRemoteDiskIgnoresBadFieldTwenty",
                                   ControlMessage(4, {0, -100, 2, 5}, 32, Area({"a", "bb"})),
                                   {Line("[MirelRdpClient]  onDestoryRemoteDisk a, bb\n"),
                                    {ObserverCall::DestoryRemoteDisk, {"a", "bb"}}}},
                      DispatchCase{"DestoryRemoteDisks",
                                   ControlMessage(6),
                                   {Line("[MirelRdpClient]  onDestoryRemoteDisks \n"),
                                    {ObserverCall::DestoryRemoteDisks, {}}}},
                      DispatchCase{"DestoryRemoteDisksNeedsOnlyTheTypeWord",
                                   Cut(ControlMessage(6), 12),
                                   {Line("[MirelRdpClient]  onDestoryRemoteDisks \n"),
                                    {ObserverCall::DestoryRemoteDisks, {}}}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

TEST(DispatchTest, CreateDiskReplyPointsIntoTheMessageAtTheStringArea) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    const Bytes message = ControlMessage(0x8001, {0, 0}, 32, Area({"disk"}));
    client.OnControlMessage(message);
    const auto calls = observer.CallsOf(ObserverCall::AfterCreateDisk);
    ASSERT_EQ(calls.size(), 1u);
    // The observer gets a pointer into the caller's buffer, not a copy, so the message has to stay
    // alive while the pointer is used.
    EXPECT_EQ(calls[0].pointers.at(0), reinterpret_cast<const char*>(message.data() + 32));
}

// Type 11 bounds its text by two offsets, at bytes 20 and 24, counted from byte 28, and needs no
// closing zero. End 5 therefore cuts "hello world" to "hello". The text arrives without a line of
// the client's own before it.
TEST(DispatchTest, ServerLogTextGoesToOnLogUnchangedWithItsOwnLength) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    // Field 16 is not read; the text has no zero byte within its length.
    const Bytes message = ControlMessage(11, {-9, 0, 5}, 28, "hello world");
    client.OnControlMessage(message);
    const auto calls = observer.AllCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, ObserverCall::Log);
    EXPECT_EQ(calls[0].pointers.at(0), reinterpret_cast<const char*>(message.data() + 28));
    EXPECT_EQ(calls[0].length, 5);
    EXPECT_EQ(std::string(calls[0].bytes.begin(), calls[0].bytes.end()), "hello");
}

TEST(DispatchTest, ServerLogTextWithOffsetStartsInsideTheArea) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    // Start 6 puts the text at 28 + 6 = 34, and end 11 leaves 11 - 6 = 5 bytes. The end is an
    // offset, not a length.
    const Bytes message = ControlMessage(11, {0, 6, 11}, 28, "hello world");
    client.OnControlMessage(message);
    const auto calls = observer.CallsOf(ObserverCall::Log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pointers.at(0), reinterpret_cast<const char*>(message.data() + 34));
    EXPECT_EQ(std::string(calls[0].bytes.begin(), calls[0].bytes.end()), "world");
}

class RelayTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(RelayTest, MessageGoesToPeerWholeOnChannelZeroWithoutLogLine) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    // Five fields end at byte 36, but the 12 bytes of text start at 32 and overwrite the fifth,
    // giving 44 bytes. The relay does not interpret the fields, so their values are free.
    const Bytes message = ControlMessage(GetParam(), {1, 2, 3, 4, 5}, 32, "relayed body");
    client.OnControlMessage(message);
    const auto calls = observer.AllCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].call, ObserverCall::SendData);
    EXPECT_EQ(calls[0].channel, 0);
    const PeerPacketHeader header = test_support::HeaderOf(calls[0].bytes);
    EXPECT_EQ(header.flags, FlagFirst | FlagLast);
    EXPECT_EQ(header.channel, 0);
    // The payload is the complete message with its own header, so the id set by the sender also
    // reaches the peer.
    EXPECT_EQ(ToHex(test_support::JoinPayloads({calls[0].bytes})), ToHex(message));
    EXPECT_TRUE(client.ServerMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(PeerRequestAndReply, RelayTest, ::testing::Values(uint16_t{8}, uint16_t{0x8008}));

TEST(DispatchTest, LongPeerRequestLeavesAsCompressedPacketsOnChannelZero) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    Bytes message = test_support::MakePipeMessage(0, 2000, 8, true);
    // The type is overwritten after the message is built, because it alone decides that the
    // message takes the relay path.
    wire::WriteU16(message.data() + PipeMessageHeader::TypeOffset, MsgPeerRequest);
    client.OnControlMessage(message);
    const auto packets = observer.CallsOf(ObserverCall::SendData);
    ASSERT_FALSE(packets.empty());
    std::vector<Bytes> bytes;
    for (const RecordedCall& packet : packets) {
        // The channel is given twice, as an argument of the callback and inside the packet header,
        // and the two must agree.
        EXPECT_EQ(packet.channel, 0);
        EXPECT_EQ(test_support::HeaderOf(packet.bytes).channel, 0);
        EXPECT_TRUE(test_support::HeaderOf(packet.bytes).flags & FlagCompressed);
        bytes.push_back(packet.bytes);
    }
    // The message is compressed as a whole and then split, so the payloads have to be joined in
    // order before they can be unpacked.
    EXPECT_EQ(ToHex(test_support::GunzipWithZlib(test_support::JoinPayloads(bytes))), ToHex(message));
}

class IgnoredTypeTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(IgnoredTypeTest, CallsNothingAndLogsNothing) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    // The fields and the string are well formed, so it is the type that makes the client stay
    // silent. An unknown type leaves no log line, unlike a malformed message of a known type.
    client.OnControlMessage(ControlMessage(GetParam(), {0, 0, 0, 0}, 32, Area({"a"})));
    EXPECT_TRUE(observer.AllCalls().empty());
    EXPECT_TRUE(client.ServerMessages().empty());
}

// Types 1, 2, 5, 7, 9 and 10 are requests the client itself sends; when they arrive from the
// server they are ignored like unknown ones.
INSTANTIATE_TEST_SUITE_P(NotHandled, IgnoredTypeTest,
                         ::testing::Values(uint16_t{0x8003}, uint16_t{0x8009}, uint16_t{0x800A},
                                           uint16_t{0x8007}, uint16_t{0x800B}, uint16_t{0xFFFF}, uint16_t{0},
                                           uint16_t{1}, uint16_t{2}, uint16_t{5}, uint16_t{7}, uint16_t{9},
                                           uint16_t{10}, uint16_t{12}, uint16_t{0x7FFF}));

// Malformed messages are dropped with one line; the next message is handled.
struct MalformedCase {
    const char* name;
    Bytes message;
    const char* line;
};

void PrintTo(const MalformedCase& row, std::ostream* out) {
    *out << row.name;
}

class MalformedMessageTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedMessageTest, IsDroppedWithOneLineAndNextMessageIsHandled) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    client.OnControlMessage(GetParam().message);
    // Sent to the same client to show that a dropped message leaves nothing behind that would
    // disturb the next one.
    client.OnControlMessage(ControlMessage(0x8005));
    ExpectCalls(observer, {Line(GetParam().line),
                           Line("[MirelRdpClient]  afterDestoryDisks  \n"),
                           {ObserverCall::AfterDestoryDisks, {}}});
    EXPECT_TRUE(client.ServerMessages().empty());
}

// The number in each line is the evidence. 11 bytes end inside the type word, so no type is shown;
// 23 bytes cut the name field, which needs 24. Offset 2 is just past "a" and its zero. Three
// fields make 28 bytes, which ends before the area at 32, so even offset 0 is bad. Types are
// printed in hex, so 11 appears as b. For the log text, end 6 would reach byte 34 of a 33-byte
// message. The explicit length 6 keeps the zeros inside the string literal.
INSTANTIATE_TEST_SUITE_P(
    Dropped, MalformedMessageTest,
    ::testing::Values(
        MalformedCase{"EmptyMessage", {}, "[MirelRdpClient] control message, too short 0\n"},
        MalformedCase{"NoTypeWord", Cut(ControlMessage(0x8001, {0, 0}, 32, Area({"a"})), 11),
                      "[MirelRdpClient] control message, too short 11\n"},
        MalformedCase{"ReplyWithoutNameField", Cut(ControlMessage(0x8001, {0, 0}, 32, Area({"a"})), 23),
                      "[MirelRdpClient] control message 8001, too short 23\n"},
        MalformedCase{"ReplyNameOutsideArea", ControlMessage(0x8002, {0, 2}, 32, Area({"a"})),
                      "[MirelRdpClient] control message 8002, bad string 2\n"},
        MalformedCase{"ReplyNegativeNameOffset", ControlMessage(0x8001, {0, -1}, 32, Area({"a"})),
                      "[MirelRdpClient] control message 8001, bad string -1\n"},
        MalformedCase{"ReplyWithoutStringArea", ControlMessage(0x8001, {0, 0, 0}),
                      "[MirelRdpClient] control message 8001, bad string 0\n"},
        MalformedCase{"ReplyNameWithoutZero", ControlMessage(0x8001, {0, 0}, 32, "abc"),
                      "[MirelRdpClient] control message 8001, bad string 0\n"},
        MalformedCase{"CreateRemoteDiskThirdUnterminated",
                      ControlMessage(3, {0, 2, 4}, 32, std::string("a\0b\0cc", 6)),
                      "[MirelRdpClient] control message 3, bad string 4\n"},
        MalformedCase{"CreateRemoteDiskHugeOffset", ControlMessage(3, {0, 0, 0x7FFFFFFF}, 32, Area({"a"})),
                      "[MirelRdpClient] control message 3, bad string 2147483647\n"},
        MalformedCase{"DestoryRemoteDiskWithoutFieldTwentyFour", ControlMessage(4, {0, 0}),
                      "[MirelRdpClient] control message 4, too short 24\n"},
        MalformedCase{"ServerLogWithoutEndField", ControlMessage(11, {0, 0}),
                      "[MirelRdpClient] control message b, too short 24\n"},
        MalformedCase{"ServerLogEndBeyondMessage", ControlMessage(11, {0, 0, 6}, 28, "hello"),
                      "[MirelRdpClient] control message b, bad text 0-6\n"},
        MalformedCase{"ServerLogEndBeforeStart", ControlMessage(11, {0, 3, 2}, 28, "hello"),
                      "[MirelRdpClient] control message b, bad text 3-2\n"},
        MalformedCase{"ServerLogNegativeStart", ControlMessage(11, {0, -4, 2}, 28, "hello"),
                      "[MirelRdpClient] control message b, bad text -4-2\n"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(DispatchTest, EmptyServerLogTextAtTheEndOfTheMessageIsPassedOn) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    // Start and end may both equal the size of the text: 28 + 5 is exactly the end of the message.
    // That is an empty text and not an error, so the observer is still called, with length 0.
    client.OnControlMessage(ControlMessage(11, {0, 5, 5}, 28, "hello"));
    const auto calls = observer.AllCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, ObserverCall::Log);
    EXPECT_EQ(calls[0].length, 0);
}

TEST(DispatchTest, ClientWithoutObserverWritesLinesButMakesNoCall) {
    RecordingClient silent(nullptr);
    // Constructed last, so the lines of both clients reach its observer.
    RecordingObserver newest;
    RecordingClient witness(&newest);

    silent.OnControlMessage(ControlMessage(0x8001, {4, 0}, 32, Area({"d"})));
    silent.OnControlMessage(ControlMessage(0x8002, {4, 0}, 32, Area({"d"})));
    silent.OnControlMessage(ControlMessage(0x8005));
    silent.OnControlMessage(ControlMessage(3, {0, 0, 0}, 32, Area({"d"})));
    silent.OnControlMessage(ControlMessage(4, {0, 0, 0}, 32, Area({"d"})));
    silent.OnControlMessage(ControlMessage(6));
    silent.OnControlMessage(ControlMessage(8, {1}, 32, "x"));
    silent.OnControlMessage(ControlMessage(0x8008, {1}, 32, "x"));
    silent.OnControlMessage(ControlMessage(11, {0, 0, 4}, 28, "text"));

    // Nine messages give six lines. The two relayed messages and the server's log text need an
    // observer of their own client, so they leave no trace here. That no callback appears shows
    // that the other client's observer gets the lines but not the events.
    ExpectCalls(
        newest,
        {Line("[MirelRdpClient]  afterCreateDisk d, 4\n"), Line("[MirelRdpClient]  afterDestoryDisk d, 4\n"),
         Line("[MirelRdpClient]  afterDestoryDisks  \n"), Line("[MirelRdpClient]  onCreateRemoteDisk d, d\n"),
         Line("[MirelRdpClient]  onDestoryRemoteDisk d, d\n"),
         Line("[MirelRdpClient]  onDestoryRemoteDisks \n")});
    EXPECT_TRUE(silent.ServerMessages().empty());
}

}  // namespace
}  // namespace mirel_rdp
