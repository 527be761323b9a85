/*
 * Checks how packets fed to a client become whole messages again, from single fragments up to
 * several threads feeding one client at once. The channel tests call AppendFragment directly and
 * pin its answers, its log lines and the growth of its buffer. The receive tests go through
 * RecvPacket, which picks the channel, joins the fragments, inflates a compressed stream and
 * judges the message header before the server gets anything. Bad input is made by damaging a good
 * stream or header in one chosen place, so that one check is hit at a time. Log lines reach the
 * newest client, so a test with two clients looks for the library's lines at the one made last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/packet_cutter.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/byte_text.h"
#include "support/peer_packets.h"
#include "support/recording_client.h"
#include "support/recording_observer.h"
#include "support/server_fixture.h"
#include "transport/mirel_rdp_channel.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {
namespace {

using kit::CutIntoPackets;
using test_support::GzipWithZlib;
using test_support::HexBytes;
using test_support::LibraryLine;
using test_support::MakePacket;
using test_support::MakePipeMessage;
using test_support::RecordingClient;
using test_support::RecordingObserver;
using test_support::ToHex;
using Bytes = std::vector<uint8_t>;

// Byte i is seed + 13 * i modulo 256, so the content repeats after 256 bytes but not after a
// packet's 1120. With seed 5 the slices at 0, 1120 and 2240 start with 5, 229 and 197, which makes
// a misplaced fragment show up in a comparison.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return bytes;
}

// The range must lie within the bytes: from + size may equal their size but not pass it, as
// nothing here checks it.
Bytes Slice(const Bytes& bytes, size_t from, size_t size) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// RecvPacket gets a bare pointer, so the length field in the packet's own header is what tells it
// where the payload ends. A channel of -1 makes the client take the channel from that header.
void Feed(MirelRdpClient& client, int channel, const Bytes& packet) {
    client.RecvPacket(channel, reinterpret_cast<const char*>(packet.data()));
}

// One packet and the answer AppendFragment must give for it.
struct Step {
    // Passed on by pointer alone, so its length field, which counts the 16 header bytes too,
    // decides the payload size: a field of 8 gives 8 - 16 = -8.
    Bytes packet;
    // 1 says the message is complete, 0 that the packet was taken and more must come, -1 that its
    // payload was refused, and -2 that the Last packet found the message lost or damaged.
    int answer;
};

// One table row: packets fed in order to a fresh channel, and everything they may log.
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
    // Checked when the last answer is 1.
    Bytes message;
};

// GoogleTest finds this overload through the namespace of the row's type. Without it a failing
// case would be printed as the raw bytes of the struct instead of its name.
void PrintTo(const SequenceCase& row, std::ostream* out) {
    *out << row.name;
}

// Three payloads of 1120 bytes, so the sequences can cut it into first, middle and last packets at
// 0, 1120 and 2240.
const Bytes Data = Pattern(3360, 5);

// Lets the table hold bare log texts: LibraryLine turns them into the form the observer records,
// since the test compares whole lines. The message may be left out where the sequence does not end
// in a delivery.
SequenceCase Sequence(const char* name, std::vector<Step> steps, std::vector<std::string> lines,
                      Bytes message = {}) {
    for (std::string& line : lines) {
        line = LibraryLine(line);
    }
    return {name, std::move(steps), std::move(lines), std::move(message)};
}

class AppendFragmentTest : public ::testing::TestWithParam<SequenceCase> {};

// The list of lines is compared as a whole, so an unexpected extra line fails a case just as a
// missing one does. For a lost packet the text carries the sum: a Last packet that announces 3
// packets after 2 were taken gives "3-2=1".
TEST_P(AppendFragmentTest, AnswersAndLogsAsTheSequenceRequires) {
    RecordingObserver observer;
    RecordingClient client(&observer);  // the newest client receives the lines
    // Made anew for each row, so a sequence that needs an earlier message, such as one testing
    // stale bytes, must send it as its own first steps.
    MirelRdpChannel channel;
    const SequenceCase& row = GetParam();
    for (size_t i = 0; i < row.steps.size(); ++i) {
        EXPECT_EQ(channel.AppendFragment(row.steps[i].packet.data()), row.steps[i].answer) << "step " << i;
    }
    EXPECT_EQ(observer.LogLines(), row.lines);
    // The buffer is a message only after an answer of 1; after 0 or -2 it may hold a part or a
    // damaged whole, so nothing is claimed about it.
    if (!row.steps.empty() && row.steps.back().answer == 1) {
        // Compared as hex text so that a failure shows readable bytes.
        EXPECT_EQ(ToHex(channel.buffer), ToHex(row.message));
        EXPECT_EQ(static_cast<size_t>(channel.expectSize), row.message.size());
    }
}

constexpr uint16_t First = FlagFirst;
constexpr uint16_t Last = FlagLast;
// A message that fits one packet carries both flags. Its fourth header value is then the packet
// count, 1, and not the announced size.
constexpr uint16_t Whole = FlagFirst | FlagLast;

// MakePacket's third argument is the payload's offset. The fourth is the announced message size on
// a First packet and the number of packets on a Last one. A payload out of place but within the
// announced size is still answered 0, and the Last packet reports it: in the reordered case 1120
// bytes arrive in order, the payload at 2240 leaves a gap, and the late one at 1120 does not heal
// it, hence "damaged 1120,3360". A payload refused with -1 is not counted, so the count check then
// finds one missing.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AppendFragmentTest,
    ::testing::Values(
        Sequence("SinglePacketDeliversAtOnce", {{MakePacket(0, Whole, 0, 1, Pattern(20, 1)), 1}}, {},
                 Pattern(20, 1)),
        Sequence("ThreePacketsDeliverOnTheThird",
                 {{MakePacket(0, First, 0, 3360, Slice(Data, 0, 1120)), 0},
                  {MakePacket(0, 0, 1120, 0, Slice(Data, 1120, 1120)), 0},
                  {MakePacket(0, Last, 2240, 3, Slice(Data, 2240, 1120)), 1}},
                 {}, Data),
        Sequence("LostMiddlePacketGivesLostLine",
                 {{MakePacket(0, First, 0, 3360, Slice(Data, 0, 1120)), 0},
                  {MakePacket(0, Last, 2240, 3, Slice(Data, 2240, 1120)), -2}},
                 {"[rdp_client]  recv lost 3-2=1\n"}),
        Sequence("MessageAfterALostOneArrives",
                 {{MakePacket(0, First, 0, 3360, Slice(Data, 0, 1120)), 0},
                  {MakePacket(0, Last, 2240, 3, Slice(Data, 2240, 1120)), -2},
                  {MakePacket(0, First, 0, 2240, Slice(Data, 0, 1120)), 0},
                  {MakePacket(0, Last, 1120, 2, Slice(Data, 1120, 1120)), 1}},
                 {"[rdp_client]  recv lost 3-2=1\n"}, Slice(Data, 0, 2240)),
        Sequence("PayloadBeyondAnnouncedSizeGivesBufferError",
                 {{MakePacket(0, First, 0, 100, Pattern(50, 2)), 0},
                  {MakePacket(0, 0, 90, 0, Pattern(20, 3)), -1}},
                 {"[rdp_client]  recv buffer error 90,20\n"}),
        Sequence("RefusedPayloadIsNotCountedSoTheLastFindsOneMissing",
                 {{MakePacket(0, First, 0, 100, Pattern(50, 2)), 0},
                  {MakePacket(0, 0, 90, 0, Pattern(20, 3)), -1},
                  {MakePacket(0, Last, 50, 3, Pattern(50, 4)), -2}},
                 {"[rdp_client]  recv buffer error 90,20\n", "[rdp_client]  recv lost 3-2=1\n"}),
        Sequence("PacketWithoutFirstOnNewChannelGivesBufferError",
                 {{MakePacket(0, 0, 0, 0, Pattern(10, 1)), -1}}, {"[rdp_client]  recv buffer error 0,10\n"}),
        Sequence("NegativeOffsetGivesBufferError", {{MakePacket(0, Whole, -1, 1, Pattern(10, 1)), -1}},
                 {"[rdp_client]  recv buffer error -1,10\n"}),
        Sequence("PacketShorterThanItsHeaderIsRefused",
                 {{HexBytes("08 00 00 00 01 00 03 00 00 00 00 00 01 00 00 00"), -1}},
                 {"[rdp_client]  recv buffer error 0,-8\n"}),
        Sequence("NegativeLengthIsRefused",
                 {{HexBytes("F0 FF FF FF 01 00 03 00 00 00 00 00 01 00 00 00"), -1}},
                 {"[rdp_client]  recv buffer error 0,-32\n"}),
        Sequence("NegativeAnnouncedSizeIsRefusedAndNothingFollowsIt",
                 {{MakePacket(0, First, 0, -5, Slice(Data, 0, 1120)), -1},
                  {MakePacket(0, 0, 1120, 0, Slice(Data, 1120, 1120)), -1},
                  {MakePacket(0, Last, 2240, 3, Slice(Data, 2240, 1120)), -1}},
                 {"[rdp_client]  recv buffer error 0,1120\n", "[rdp_client]  recv buffer error 1120,1120\n",
                  "[rdp_client]  recv buffer error 2240,1120\n"}),
        Sequence("OversizedAnnouncementIsRefusedAndAnEmptyLastCannotDeliverStaleBytes",
                 {{MakePacket(0, Whole, 0, 1, Pattern(30, 1)), 1},
                  {MakePacket(0, First, 0, MaxMessageLength + 65, Pattern(30, 1)), -1},
                  {MakePacket(0, Last, 0, 1, {}), -2}},
                 {"[rdp_client]  recv buffer error 0,30\n", "[rdp_client]  recv damaged 0,0\n"}),
        Sequence("LargestAnnouncementIsAccepted",
                 {{MakePacket(0, First, 0, MaxMessageLength + 64, Pattern(1120, 1)), 0}}, {}),
        Sequence("ReorderedPacketsAreDroppedAsDamaged",
                 {{MakePacket(0, First, 0, 3360, Slice(Data, 0, 1120)), 0},
                  {MakePacket(0, 0, 2240, 0, Slice(Data, 2240, 1120)), 0},
                  {MakePacket(0, Last, 1120, 3, Slice(Data, 1120, 1120)), -2}},
                 {"[rdp_client]  recv damaged 1120,3360\n"}),
        Sequence("OverlappingPacketDamagesTheMessage",
                 {{MakePacket(0, First, 0, 2240, Slice(Data, 0, 1120)), 0},
                  {MakePacket(0, 0, 560, 0, Slice(Data, 560, 1120)), 0},
                  {MakePacket(0, Last, 1680, 3, Slice(Data, 1680, 560)), -2}},
                 {"[rdp_client]  recv damaged 1120,2240\n"}),
        Sequence("MessageShortOfItsAnnouncedSizeIsDropped",
                 {{MakePacket(0, First, 0, 3000, Slice(Data, 0, 1120)), 0},
                  {MakePacket(0, Last, 1120, 2, Slice(Data, 1120, 1120)), -2}},
                 {"[rdp_client]  recv damaged 2240,3000\n"}),
        Sequence("PacketsAfterADeliveredMessageDoNotRedeliverIt",
                 {{MakePacket(0, Whole, 0, 1, Pattern(20, 1)), 1},
                  {MakePacket(0, 0, 0, 0, Pattern(20, 1)), 0},
                  {MakePacket(0, Last, 20, 3, {}), -2}},
                 {"[rdp_client]  recv damaged 20,20\n"}),
        Sequence("EmptyLastAfterADeliveredMessageDeliversNothing",
                 {{MakePacket(0, Whole, 0, 1, Pattern(20, 1)), 1}, {MakePacket(0, Last, 20, 2, {}), -2}},
                 {"[rdp_client]  recv damaged 20,20\n"}),
        Sequence("EmptySinglePacketIsAnEmptyMessage", {{MakePacket(0, Whole, 0, 1, {}), 1}}, {}, {})),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// An announcement costs a peer nothing to make, so it must not reserve memory: a single payload of
// 1120 bytes arrives here against 200 MiB announced.
TEST(ChannelBufferTest, GrowsAsPayloadsArriveNotAsAnnounced) {
    MirelRdpChannel channel;
    // The temporary packet lives until the end of the full expression, so the pointer stays valid
    // for the whole call.
    ASSERT_EQ(channel.AppendFragment(MakePacket(0, First, 0, MaxMessageLength, Pattern(1120, 1)).data()), 0);
    EXPECT_LE(channel.buffer.capacity(), 64u * 1024u);
    // The announced size is still remembered, because later offsets and the final length are
    // judged by it.
    EXPECT_EQ(channel.expectSize, MaxMessageLength);
}

// Both messages are 3000 bytes, cut into payloads of 1120, 1120 and 760, so the second needs no
// more room than the first has already claimed.
TEST(ChannelBufferTest, IsReusedForTheNextMessageWithoutAllocation) {
    MirelRdpChannel channel;
    const Bytes first = Pattern(3000, 1);
    const Bytes second = Pattern(3000, 2);
    for (const Bytes& packet : CutIntoPackets(0, first)) {
        channel.AppendFragment(packet.data());
    }
    // Taken after the first message is complete. An equal pointer and an equal capacity later
    // together show that the storage was neither moved nor regrown.
    const uint8_t* storage = channel.buffer.data();
    const size_t capacity = channel.buffer.capacity();
    int answer = 0;
    for (const Bytes& packet : CutIntoPackets(0, second)) {
        // Overwritten on each packet, so what is checked after the loop is the answer to the last
        // one.
        answer = channel.AppendFragment(packet.data());
    }
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(channel.buffer.data(), storage);
    EXPECT_EQ(channel.buffer.capacity(), capacity);
    // The seeds differ, so bytes left over from the first message would be noticed here.
    EXPECT_TRUE(std::ranges::equal(channel.buffer, second));
}

// The client is given the observer's address, so the observer is declared first: it is built
// before the client and destroyed after it.
class ReceiveTest : public ::testing::Test {
protected:
    RecordingObserver observer;
    RecordingClient client{&observer};

    // Gives a copy and leaves the client's list as it is, so messages add up over a test until
    // they are cleared or taken.
    std::vector<Bytes> Delivered() const { return client.ServerMessages(); }
};

struct ChannelCase {
    const char* name;
    // What the host passes to RecvPacket; -1 means that the packet's header decides.
    int argument;
    uint16_t headerChannel;
    int servedChannel;  // -1: ignored
};

void PrintTo(const ChannelCase& row, std::ostream* out) {
    *out << row.name;
}

class ChannelChoiceTest : public ReceiveTest, public ::testing::WithParamInterface<ChannelCase> {};

// A refused channel leaves no trace: no delivery, no observer call of any kind, and no channel
// object.
TEST_P(ChannelChoiceTest, ServesOnlyChannelsZeroToThirtyOneWithoutLogLine) {
    // A message of the channel that serves it, so that it passes the checks.
    const Bytes payload = test_support::PipeMessage(
        static_cast<uint16_t>(GetParam().servedChannel >= 0 ? GetParam().servedChannel : 0), MsgPeerRequest,
        Pattern(4, 9));
    Feed(client, GetParam().argument, MakePacket(GetParam().headerChannel, Whole, 0, 1, payload));
    EXPECT_TRUE(observer.AllCalls().empty());
    for (int i = 0; i < ChannelCount; ++i) {
        // A channel object appears with the first packet it serves. For an ignored packet
        // servedChannel is -1, which no index equals, so the loop then demands that all entries
        // are null.
        EXPECT_EQ(client.channels[static_cast<size_t>(i)] != nullptr, i == GetParam().servedChannel) << i;
    }
    if (GetParam().servedChannel >= 0) {
        EXPECT_EQ(Delivered(), std::vector<Bytes>{payload});
    } else {
        EXPECT_TRUE(Delivered().empty());
    }
}

// The limit applies to whichever number wins. Header channel 40 is refused although the argument
// was -1, while header channel 9 does not matter once the host says 5.
INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelChoiceTest,
    ::testing::Values(ChannelCase{"MinusOneTakesHeaderChannel", -1, 3, 3},
                      ChannelCase{"MinusOneWithHeaderChannel40", -1, 40, -1},
                      ChannelCase{"Channel32", 32, 3, -1}, ChannelCase{"ChannelMinus2", -2, 3, -1},
                      ChannelCase{"ExplicitChannelWinsOverHeader", 5, 9, 5},
                      ChannelCase{"Channel31", 31, 0, 31}, ChannelCase{"Channel0", 0, 7, 0}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// The length field says 4, which covers nothing but the field itself, so the channel that follows
// it is not part of the packet. The logged size is 4 - 16 = -12, and no channel object may come
// into being for it.
TEST_F(ReceiveTest, PacketTooShortForItsChannelFieldIsRefusedWhenTheChannelComesFromIt) {
    Feed(client, -1, HexBytes("04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(observer.LogLines(),
              std::vector<std::string>{LibraryLine("[rdp_client]  recv buffer error 0,-12\n")});
    for (const auto& entry : client.channels) {
        EXPECT_EQ(entry, nullptr);
    }
}

// The last four bytes of a gzip stream hold the inflated size, which is how the receiver knows to
// expect 5000 bytes from a stream of at most 1120.
TEST_F(ReceiveTest, CompressedSinglePacketIsInflatedToItsTrailersLength) {
    const Bytes message = MakePipeMessage(2, 5000, 1, true);
    const Bytes stream = GzipWithZlib(message);
    // The test stands for the one-packet path, so the stream has to fit a single payload; text
    // shrinks enough for that.
    ASSERT_LE(stream.size(), 1120u);
    Feed(client, 2, MakePacket(2, Whole | FlagCompressed, 0, 1, stream));
    const auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0] == message);
    EXPECT_TRUE(observer.LogLines().empty());
}

TEST_F(ReceiveTest, CompressedMultiPacketMessageIsInflated) {
    // Random content hardly shrinks, so the stream stays near 20000 bytes and needs many packets.
    const Bytes message = MakePipeMessage(2, 20000, 2, false);
    for (const Bytes& packet : CutIntoPackets(2, GzipWithZlib(message), FlagCompressed)) {
        Feed(client, -1, packet);
    }
    const auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0] == message);
}

// The trailer is all that is read before the size is judged.
Bytes StreamWithTrailer(uint32_t isize) {
    // The filler starts with byte 3, which is no gzip header, so a receiver that went on to
    // inflate it would fail at the first bytes.
    Bytes stream = Pattern(40, 3);
    wire::WriteU32(stream.data() + stream.size() - 4, isize);
    return stream;
}

// 0xC800001 is 209715201, one byte more than the largest message. The refusal must come from the
// trailer alone, before memory is claimed for the output.
TEST_F(ReceiveTest, TrailerAboveTheLargestMessageIsRefusedAsTooLarge) {
    Feed(client, 1, MakePacket(1, Whole | FlagCompressed, 0, 1, StreamWithTrailer(0xC800001)));
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(observer.LogLines(),
              std::vector<std::string>{LibraryLine("[MirelRdpClient] uncompress, size too large c800001\n")});
}

// Everything after the header of a GzipZeroMessage is zero.
bool BodyIsZero(const Bytes& message) {
    // The message must hold at least a header, or the range would begin beyond its end.
    return std::all_of(message.begin() + PipeMessageHeader::Size, message.end(),
                       [](uint8_t b) { return b == 0; });
}

TEST_F(ReceiveTest, TrailerOfTheLargestMessageIsInflated) {
    const Bytes stream = test_support::GzipZeroMessage(1, MaxMessageLength);
    // Makes sure the stream really sits on the limit: 0xC800000 is the largest size still
    // accepted, one below the case above.
    ASSERT_EQ(wire::ReadU32(stream.data() + stream.size() - 4), 0xC800000u);
    for (const Bytes& packet : CutIntoPackets(1, stream, FlagCompressed)) {
        Feed(client, 1, packet);
    }
    EXPECT_TRUE(observer.LogLines().empty());
    // Takes the 200 MiB message out of the client instead of asking Delivered for another copy of
    // it.
    const auto delivered = client.TakeServerMessages();
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_EQ(delivered[0].size(), static_cast<size_t>(MaxMessageLength));
    EXPECT_EQ(wire::ReadI32(delivered[0].data() + PipeMessageHeader::LengthOffset), MaxMessageLength);
    EXPECT_TRUE(BodyIsZero(delivered[0]));
}

// An empty line means that the exact text depends on where inflate notices the damage, so the test
// then pins just the start of the line.
struct BadStreamCase {
    const char* name;
    Bytes stream;
    std::string line;
};

void PrintTo(const BadStreamCase& row, std::ostream* out) {
    *out << row.name;
}

// `at` < 0 counts from the middle of the stream.
BadStreamCase Damaged(const char* name, int at, uint8_t flip, std::string line) {
    // Flipping bits by exclusive or guarantees that the byte changes, as long as flip is not 0. An
    // empty line is passed on without LibraryLine, because the test recognises the loose check by
    // its emptiness.
    Bytes stream = GzipWithZlib(MakePipeMessage(1, 3000, 4, true));
    stream.at(at < 0 ? stream.size() / 2 : static_cast<size_t>(at)) ^= flip;
    return {name, stream, line.empty() ? line : LibraryLine(line)};
}

// The appended bytes repeat the size field, so the stream's last four bytes still say 3000 and the
// size check passes. The stream inflates in full and the failure comes from the four bytes that
// follow, hence "3000 of 3000".
BadStreamCase WithTail() {
    Bytes stream = GzipWithZlib(MakePipeMessage(1, 3000, 4, true));
    const Bytes trailer(stream.end() - 4, stream.end());
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    return {"TrailingBytesAfterTheStream", stream,
            LibraryLine("[MirelRdpClient] uncompress, inflate error -3, 3000 of 3000\n")};
}

// Half of the stream is cut away and the size field put back. Without it the receiver would read
// four compressed bytes as the size and might refuse the stream for that instead.
BadStreamCase Truncated() {
    Bytes stream = GzipWithZlib(MakePipeMessage(1, 3000, 4, true));
    const Bytes trailer(stream.end() - 4, stream.end());
    stream.resize(stream.size() / 2);
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    return {"TruncatedStreamWithItsTrailer", stream, ""};
}

class BadStreamTest : public ReceiveTest, public ::testing::WithParamInterface<BadStreamCase> {};

// The streams hold messages for other channels than 4, which does not matter: they fail while
// inflating, before a message header is looked at.
TEST_P(BadStreamTest, IsDroppedWithOneLineAndNextMessageArrives) {
    for (const Bytes& packet : CutIntoPackets(4, GetParam().stream, FlagCompressed)) {
        Feed(client, 4, packet);
    }
    EXPECT_TRUE(Delivered().empty());
    const auto lines = observer.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    if (GetParam().line.empty()) {
        // rfind with position 0 can match at the start alone, so this asks whether the line begins
        // with the text.
        EXPECT_EQ(lines[0].rfind(LibraryLine("[MirelRdpClient] uncompress, inflate error "), 0), 0u)
            << lines[0];
    } else {
        EXPECT_EQ(lines[0], GetParam().line);
    }

    // This one has to pass the header check as well, so it names channel 4, the channel it travels
    // on. Its arrival shows that the failed stream left neither bytes nor inflate state behind.
    const Bytes next = MakePipeMessage(4, 3000, 5, true);
    for (const Bytes& packet : CutIntoPackets(4, GzipWithZlib(next), FlagCompressed)) {
        Feed(client, 4, packet);
    }
    EXPECT_EQ(Delivered(), std::vector<Bytes>{next});
}

// The third byte of a gzip header names the method, 8 for deflate. The header case flips it with
// 0x0F to 7, so inflate stops before giving a byte: "0 of 3000". The three-byte stream is too
// short to hold even the size field.
INSTANTIATE_TEST_SUITE_P(
    Streams, BadStreamTest,
    ::testing::Values(BadStreamCase{"ShorterThanItsTrailer", HexBytes("1F 8B 08"),
                                    LibraryLine("[MirelRdpClient] uncompress, stream too short 3\n")},
                      BadStreamCase{"NotGzipAtAll", StreamWithTrailer(100),
                                    LibraryLine("[MirelRdpClient] uncompress, inflate error -3, 0 of 100\n")},
                      Damaged("CorruptedData", -1, 0xFF, ""),
                      Damaged("CorruptedHeader", 2, 0x0F,
                              "[MirelRdpClient] uncompress, inflate error -3, 0 of 3000\n"),
                      WithTail(), Truncated()),
    [](const ::testing::TestParamInfo<BadStreamCase>& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, TrailerThatOverstatesTheSizeIsDropped) {
    Bytes stream = GzipWithZlib(MakePipeMessage(1, 3000, 4, true));
    // One byte more than the data holds. The buffer is sized from this field, and gzip's own
    // comparison of size and data must still make the message fail.
    wire::WriteU32(stream.data() + stream.size() - 4, 3001);
    for (const Bytes& packet : CutIntoPackets(4, stream, FlagCompressed)) {
        Feed(client, 4, packet);
    }
    EXPECT_TRUE(Delivered().empty());
    ASSERT_EQ(observer.LogLines().size(), 1u);
    EXPECT_EQ(observer.LogLines()[0].rfind(LibraryLine("[MirelRdpClient] uncompress, inflate error "), 0),
              0u);
}

// Both messages take three packets: 3000 is 1120, 1120 and 760, and 2500 is 1120, 1120 and 260.
// That is why one loop of three rounds feeds them both completely.
TEST_F(ReceiveTest, InterleavedChannelsReassembleEachOnItsOwn) {
    const Bytes one = MakePipeMessage(1, 3000, 1, false);
    const Bytes two = MakePipeMessage(2, 2500, 2, false);
    const auto packetsOne = CutIntoPackets(1, one);
    const auto packetsTwo = CutIntoPackets(2, two);
    for (size_t i = 0; i < 3; ++i) {
        Feed(client, -1, packetsTwo[i]);
        Feed(client, -1, packetsOne[i]);
    }
    // Messages are handed over in the order they complete, and channel 2 gets its last packet
    // first in the final round.
    EXPECT_EQ(Delivered(), (std::vector<Bytes>{two, one}));
    EXPECT_TRUE(observer.LogLines().empty());
}

// The announced size is the largest a First packet may give, the longest message plus 64 bytes.
// Accepting it on 32 channels must not reserve some 6 GiB.
TEST_F(ReceiveTest, AnnouncingTheLargestSizeOnEveryChannelCostsOnlyWhatArrived) {
    for (uint16_t channel = 0; channel < ChannelCount; ++channel) {
        Feed(client, channel, MakePacket(channel, First, 0, MaxMessageLength + 64, Pattern(1120, 1)));
    }
    size_t reserved = 0;
    for (const auto& entry : client.channels) {
        ASSERT_NE(entry, nullptr);
        reserved += entry->buffer.capacity();
    }
    // 64 KiB for each of the 32 channels, 2 MiB in all. The 32 is written out, so it has to follow
    // ChannelCount if that changes.
    EXPECT_LE(reserved, 32u * 64u * 1024u);
    EXPECT_TRUE(observer.LogLines().empty());
}

// Both directions of the transport together: what one client sends, the
// other client hands to its server process byte for byte.
TEST(RoundTripTest, RandomMessagesOnSeveralChannelsArriveUnchanged) {
    RecordingObserver senderObserver;
    RecordingClient sender(&senderObserver);
    RecordingObserver receiverObserver;
    RecordingClient receiver(&receiverObserver);

    // The seed is fixed, so a failure comes back with the same messages on the next run.
    std::mt19937 random(20240601);
    // Sizes on and around the edges: a bare header of 16 bytes, and one byte either side of a full
    // payload of 1120, where the number of packets changes.
    std::vector<size_t> sizes = {16, 17, 1119, 1120, 1121, 2240, 2241, 3360, 100000};
    for (int i = 0; i < 60; ++i) {
        // Adding 16 keeps room for the header; the sizes run from 16 to 40015.
        sizes.push_back(16 + random() % 40000);
    }

    // Messages of all channels are produced first and their packets then fed
    // round-robin, one packet per channel in turn, as a host might.
    std::map<uint16_t, std::vector<Bytes>> sentByChannel;
    std::map<uint16_t, std::vector<Bytes>> packetsByChannel;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // About one message in six goes to channel 0, whose type rules are stricter; the rest
        // spread over 1 to 31.
        const uint16_t channel = static_cast<uint16_t>(random() % 6 == 0 ? 0 : 1 + random() % 31);
        Bytes message = MakePipeMessage(channel, static_cast<int32_t>(sizes[i]), static_cast<uint32_t>(i),
                                        random() % 2 == 0);
        if (channel == 0) {
            // What a peer's client sends on channel 0.
            const uint16_t peerTypes[] = {MsgControlCode, MsgPeerRequest, MsgReplyFlag | MsgPeerRequest};
            wire::WriteU16(message.data() + PipeMessageHeader::TypeOffset, peerTypes[i % 3]);
        }
        // Drops the packets of the message before, so that those read below belong to this one
        // alone.
        senderObserver.Clear();
        sender.SendToPeer(message.data(), static_cast<int32_t>(message.size()));
        for (const Bytes& packet : senderObserver.Packets()) {
            packetsByChannel[channel].push_back(packet);
        }
        sentByChannel[channel].push_back(message);
    }
    bool fed = true;
    // Round r feeds packet r of each channel that still has one, and the loop ends after a round
    // that fed nothing. Order within a channel is kept, which reassembly needs.
    for (size_t round = 0; fed; ++round) {
        fed = false;
        for (auto& [channel, packets] : packetsByChannel) {
            if (round < packets.size()) {
                // Odd rounds pass -1, so packets of one message arrive both with an explicit
                // channel and with the one from their header, and must still join up.
                Feed(receiver, round % 2 ? -1 : channel, packets[round]);
                fed = true;
            }
        }
    }

    // Interleaving changes the order in which messages of different channels complete, so they are
    // sorted by the channel in their header and compared channel by channel.
    std::map<uint16_t, std::vector<Bytes>> receivedByChannel;
    for (const Bytes& message : receiver.ServerMessages()) {
        receivedByChannel[wire::ReadU16(message.data() + PipeMessageHeader::ChannelOffset)].push_back(
            message);
    }
    // Catches messages that turn up under a channel nobody sent on, which the loop over the sent
    // channels would not visit.
    EXPECT_EQ(receivedByChannel.size(), sentByChannel.size());
    for (const auto& [channel, messages] : sentByChannel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto& received = receivedByChannel[channel];
        ASSERT_EQ(received.size(), messages.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_TRUE(received[i] == messages[i]) << "message " << i;
        }
    }
    EXPECT_TRUE(receiverObserver.LogLines().empty());
}

// A whole pipe message whose header says what the row says.
Bytes Forged(uint16_t channel, uint16_t type, size_t size, int32_t length) {
    Bytes message = test_support::PipeMessage(channel, type, Pattern(size - PipeMessageHeader::Size, 7));
    wire::WriteI32(message.data() + PipeMessageHeader::LengthOffset, length);
    return message;
}

Bytes WellFormed(uint16_t channel, uint16_t type, size_t size) {
    return Forged(channel, type, size, static_cast<int32_t>(size));
}

struct PeerMessageCase {
    const char* name;
    // May differ from the channel in the message's own header; several rows are about just that
    // difference.
    int channel;  // the packets' channel
    Bytes message;
    // Empty: delivered as it is.
    std::string line;
};

void PrintTo(const PeerMessageCase& row, std::ostream* out) {
    *out << row.name;
}

// The type is given as the text the log shows, hexadecimal without a prefix: "a" or "8001".
std::string NotThePeers(const char* type) {
    return std::string("[MirelRdpClient] recv, type ") + type + " on channel 0 is not the peer's\n";
}

// Rows with an empty line pin what must get through, the others what is dropped and how it is
// reported. Types are judged on channel 0 alone: the shared directory request passes on channel 6
// and is dropped on 0. The header's length has to equal the message's size exactly, so 65 on 64
// bytes fails just as 40 does, and the header's channel has to be the one that carried the
// packets.
const PeerMessageCase PeerMessageCases[] = {
    {"ControlCodeOnChannelZero", 0, WellFormed(0, MsgControlCode, 20), ""},
    {"PeerRequestOnChannelZero", 0, WellFormed(0, MsgPeerRequest, 40), ""},
    {"PeerReplyOnChannelZero", 0, WellFormed(0, 0x8008, 40), ""},
    {"AnyTypeOnAnotherChannel", 6, WellFormed(6, MsgAddSharedDirectory, 40), ""},
    {"HeaderOnlyMessage", 3, WellFormed(3, 0, 16), ""},
    {"OtherMagicIsCarriedAsAPeerMayRelayIt", 2,
     [] {
         Bytes message = WellFormed(2, 0, 24);
         // Spoils the first byte of the magic. The row expects delivery, so the receiver must not
         // start to reject messages for it.
         message[0] = 'X';
         return message;
     }(),
     ""},
    {"CreateDiskRequest", 0, WellFormed(0, MsgCreateDisk, 40), NotThePeers("1")},
    {"DestoryDiskRequest", 0, WellFormed(0, MsgDestoryDisk, 40), NotThePeers("2")},
    {"DestoryDisksRequest", 0, WellFormed(0, MsgDestoryDisks, 16), NotThePeers("5")},
    {"AddSharedDirectoryRequest", 0, WellFormed(0, MsgAddSharedDirectory, 48), NotThePeers("9")},
    {"RemoveSharedDirectoryRequest", 0, WellFormed(0, MsgRemoveSharedDirectory, 40), NotThePeers("a")},
    {"CreateDiskReply", 0, WellFormed(0, 0x8001, 40), NotThePeers("8001")},
    {"DestoryDiskReply", 0, WellFormed(0, 0x8002, 40), NotThePeers("8002")},
    {"RemoteDiskNotice", 0, WellFormed(0, MsgCreateRemoteDisk, 40), NotThePeers("3")},
    {"ServerLogText", 0, WellFormed(0, MsgServerLog, 40), NotThePeers("b")},
    {"LengthFarAboveTheMessage", 2, Forged(2, 0, 16, 4112),
     "[MirelRdpClient] recv, header length 4112 on a message of 16\n"},
    {"LengthJustAboveTheMessage", 2, Forged(2, 0, 64, 65),
     "[MirelRdpClient] recv, header length 65 on a message of 64\n"},
    {"LengthBelowTheHeader", 2, Forged(2, 0, 16, 8),
     "[MirelRdpClient] recv, header length 8 on a message of 16\n"},
    {"NegativeLength", 2, Forged(2, 0, 32, -1),
     "[MirelRdpClient] recv, header length -1 on a message of 32\n"},
    {"LengthBelowTheMessage", 2, Forged(2, 0, 64, 40),
     "[MirelRdpClient] recv, header length 40 on a message of 64\n"},
    {"ShorterThanAHeader", 2, Pattern(12, 1), "[MirelRdpClient] recv, message too short 12\n"},
    {"EmptyMessage", 2, {}, "[MirelRdpClient] recv, message too short 0\n"},
    {"HeaderOfAnotherChannel", 4, WellFormed(3, 0, 40),
     "[MirelRdpClient] recv, header channel 3 on channel 4\n"},
    {"ChannelZeroHeaderOnAnotherChannel", 5, WellFormed(0, MsgPeerRequest, 40),
     "[MirelRdpClient] recv, header channel 0 on channel 5\n"},
    {"RequestHeaderOnChannelZeroFromAnotherChannel", 0, WellFormed(7, MsgPeerRequest, 40),
     "[MirelRdpClient] recv, header channel 7 on channel 0\n"},
};

// Sends each row both ways, as the header check has to hold whether the message was joined from
// packets or came out of inflate.
enum class Shape { Plain, Compressed };

class PeerMessageCheckTest : public ReceiveTest,
                             public ::testing::WithParamInterface<std::tuple<PeerMessageCase, Shape>> {
protected:
    void Send(int channel, const Bytes& message) {
        const bool compressed = std::get<1>(GetParam()) == Shape::Compressed;
        // CutIntoPackets gives no packet for an empty input, so the empty message is sent by hand.
        // Compressed it needs no such help: the gzip stream of nothing still has a header and a
        // trailer.
        if (message.empty() && !compressed) {
            // A sender makes no packet of nothing; a peer still can.
            Feed(client, channel, MakePacket(static_cast<uint16_t>(channel), Whole, 0, 1, {}));
        }
        for (const Bytes& packet :
             CutIntoPackets(static_cast<uint16_t>(channel), compressed ? GzipWithZlib(message) : message,
                            compressed ? FlagCompressed : 0)) {
            Feed(client, channel, packet);
        }
    }
};

TEST_P(PeerMessageCheckTest, OnlyWellFormedPeerMessagesReachTheServerAndADropCostsNothingElse) {
    const PeerMessageCase& row = std::get<0>(GetParam());
    Send(row.channel, row.message);
    if (row.line.empty()) {
        EXPECT_EQ(Delivered(), std::vector<Bytes>{row.message});
        EXPECT_TRUE(observer.LogLines().empty());
    } else {
        EXPECT_TRUE(Delivered().empty());
        EXPECT_EQ(observer.LogLines(), std::vector<std::string>{LibraryLine(row.line)});
    }

    // The channel goes on as if the message had never come.
    client.ClearServerMessages();
    // Type 1 would be dropped on channel 0, so that channel gets a peer request. Plain, the 3000
    // bytes take three packets, which also tests that a new multi-packet message can start.
    const Bytes next =
        WellFormed(static_cast<uint16_t>(row.channel), row.channel == 0 ? MsgPeerRequest : 1, 3000);
    Send(row.channel, next);
    EXPECT_EQ(Delivered(), std::vector<Bytes>{next});
}

INSTANTIATE_TEST_SUITE_P(Messages, PeerMessageCheckTest,
                         ::testing::Combine(::testing::ValuesIn(PeerMessageCases),
                                            ::testing::Values(Shape::Plain, Shape::Compressed)),
                         [](const ::testing::TestParamInfo<std::tuple<PeerMessageCase, Shape>>& info) {
                             // The suffix keeps the names of the two runs of a row apart;
                             // GoogleTest demands unique names within a suite.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Shape::Plain ? "Plain" : "Compressed");
                         });

// The 209715201 bytes are one too many for a message but fewer than the 209715264 a First packet
// may announce. The channel therefore joins them, and the check on the finished message has to
// drop it.
TEST_F(ReceiveTest, MessageBeyondTheLargestIsDropped) {
    // Only an uncompressed message can be longer: its packets may announce
    // the longest gzip stream.
    const Bytes message = WellFormed(1, 0, static_cast<size_t>(MaxMessageLength) + 1);
    for (const Bytes& packet : CutIntoPackets(1, message)) {
        Feed(client, 1, packet);
    }
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(observer.LogLines(),
              std::vector<std::string>{LibraryLine("[MirelRdpClient] recv, message too long 209715201\n")});
}

// What GNU gzip 1.12 wrote for two files, as `cat a.gz b.gz` joins them:
// `gzip -9n` of a message's first 85 bytes, `gzip -1n` of the other 37.
const Bytes GnuGzipMembers = HexBytes(
    "1f 8b 08 00 00 00 00 00 02 03 f3 75 0e f1 a9 62 60 60 60 64 30 64 60 07 d2 e9 55 99 05 0a b9 89 "
    "29 a9 0a 25 19 99 c5 0a b9 a9 b9 49 a9 45 d6 0a a4 09 03 00 e0 75 dc 7f 55 00 00 00 "
    "1f 8b 08 00 00 00 00 00 04 03 4b cc 4b 51 28 c9 c8 2c 56 c8 cf 4b 55 48 4e cc 4d 55 48 2b ca cf "
    "55 48 54 28 4e 4d ce 07 ca a5 65 e6 a4 ea 01 00 b8 e5 93 0f 25 00 00 00");

// Rebuilds the plain text of the two members above and must match them byte for byte. The phrase
// of 23 characters three times makes 69, which with the 16 header bytes fills the first member's
// 85; the closing sentence is the second member's 37.
Bytes GnuGzipMessage() {
    std::string body;
    for (int i = 0; i < 3; ++i) {
        body += "gzip made this member; ";
    }
    body += "and this one came from a second file.";
    Bytes message = test_support::PipeMessage(1, 0x31, Bytes(body.begin(), body.end()));
    // The id is part of the compressed bytes, so it cannot be changed here alone.
    wire::WriteI32(message.data() + PipeMessageHeader::IdOffset, 7);
    return message;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// The gzip members of the pieces of `message`, cut at `cuts`.
Bytes MembersOf(const Bytes& message, std::vector<size_t> cuts) {
    Bytes stream;
    size_t from = 0;
    // The message's end serves as the final cut, so the loop also writes the piece after the last
    // one given.
    cuts.push_back(message.size());
    for (size_t cut : cuts) {
        const Bytes member = GzipWithZlib(Slice(message, from, cut - from));
        stream.insert(stream.end(), member.begin(), member.end());
        from = cut;
    }
    return stream;
}

struct MembersCase {
    const char* name;
    Bytes stream;
    Bytes message;
};

void PrintTo(const MembersCase& row, std::ostream* out) {
    *out << row.name;
}

// Random content, which deflate cannot shrink, so the stream is about as long as the 300000 bytes
// and spans many packets.
const Bytes Long = MakePipeMessage(3, 300000, 11, false);
const Bytes Short = MakePipeMessage(3, 5000, 12, true);

class GzipMembersTest : public ReceiveTest, public ::testing::WithParamInterface<MembersCase> {};

TEST_P(GzipMembersTest, EveryMemberIsInflatedAndTheJoinedMessageDelivered) {
    // Byte 8 is the low byte of the header's channel. Cutting the packets for that channel lets
    // the message pass the channel check without a column of its own in the table.
    for (const Bytes& packet : CutIntoPackets(GetParam().message[8], GetParam().stream, FlagCompressed)) {
        Feed(client, -1, packet);
    }
    EXPECT_TRUE(observer.LogLines().empty());
    const auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0] == GetParam().message);
}

// The last four bytes of a joined stream give the size of its last member alone: 10 for the long
// message cut at 299990, and 0 where an empty member closes it. They are therefore a hint, and the
// output has to grow beyond them. Cuts at 1 and 7 split even the message header between members.
INSTANTIATE_TEST_SUITE_P(
    Streams, GzipMembersTest,
    ::testing::Values(
        MembersCase{"TwoFilesOfGnuGzipJoinedWithCat", GnuGzipMembers, GnuGzipMessage()},
        MembersCase{"TwoMembersOfZlib", MembersOf(Short, {2000}), Short},
        MembersCase{"MemberAndTheEmptyLastOneOfBgzip", Joined({GzipWithZlib(Short), GzipWithZlib({})}),
                    Short},
        MembersCase{"EmptyMembersAroundTheMessage",
                    Joined({GzipWithZlib({}), GzipWithZlib(Short), GzipWithZlib({}), GzipWithZlib({})}),
                    Short},
        MembersCase{"HeaderInAMemberOfItsOwn", MembersOf(Short, {16}), Short},
        MembersCase{"ManySmallMembers", MembersOf(Short, {1, 7, 16, 100, 1000, 1001, 4000}), Short},
        // Far beyond what the last member's size makes room for.
        MembersCase{"LargeMessageEndingInASmallMember", MembersOf(Long, {299990}), Long},
        MembersCase{"LargeMessageInBlocksLikeBgzip",
                    Joined({MembersOf(Long, {65280, 130560, 195840, 261120}), GzipWithZlib({})}), Long}),
    [](const ::testing::TestParamInfo<MembersCase>& info) { return std::string(info.param.name); });

// `member` counts from 0; `at` from the end of that member.
Bytes WithMemberByteFlipped(std::vector<Bytes> members, size_t member, size_t fromEnd) {
    // A gzip member ends in four bytes of checksum and four of size, so 8 from the end hits the
    // checksum and 4 the lowest size byte. There 2500, or 0x9C4, becomes 0x9C5, which is 2501. A
    // fromEnd of 0 would point past the member.
    members[member][members[member].size() - fromEnd] ^= 0x01;
    Bytes stream;
    for (const Bytes& m : members) {
        stream.insert(stream.end(), m.begin(), m.end());
    }
    return stream;
}

// Built from Short while the program starts up, so it has to stay below it: objects at this level
// are initialised in the order they are defined.
const Bytes FirstHalf = Slice(Short, 0, 2500);
const Bytes SecondHalf = Slice(Short, 2500, 2500);

// Adds rows to the earlier suite under another prefix. The log's two numbers are the bytes
// inflated so far and the size from the last member: a bad checksum in the second half shows after
// 2500 + 2500 bytes, hence "5000 of 2500". The garbage ends in 88 13 00 00, which is 5000, so the
// size looks right and the fault is found after the member.
INSTANTIATE_TEST_SUITE_P(
    Members, BadStreamTest,
    ::testing::Values(
        BadStreamCase{"BadCrcOfTheSecondMember",
                      WithMemberByteFlipped({GzipWithZlib(FirstHalf), GzipWithZlib(SecondHalf)}, 1, 8),
                      LibraryLine("[MirelRdpClient] uncompress, inflate error -3, 5000 of 2500\n")},
        BadStreamCase{"SizeOfTheFirstMemberDiffersFromItsData",
                      WithMemberByteFlipped({GzipWithZlib(FirstHalf), GzipWithZlib(SecondHalf)}, 0, 4),
                      LibraryLine("[MirelRdpClient] uncompress, inflate error -3, 2500 of 2500\n")},
        BadStreamCase{"GarbageAfterAMember",
                      Joined({GzipWithZlib(Short), HexBytes("00 00 00 00 88 13 00 00")}),
                      LibraryLine("[MirelRdpClient] uncompress, inflate error -3, 5000 of 5000\n")},
        BadStreamCase{"SecondMemberCutShortBeforeItsTrailer",
                      [] {
                          Bytes second = GzipWithZlib(SecondHalf);
                          // Removes the twelve bytes before the eight-byte trailer, so compressed
                          // data is missing while the size at the end still reads 2500.
                          second.erase(second.end() - 20, second.end() - 8);
                          return Joined({GzipWithZlib(FirstHalf), second});
                      }(),
                      ""}),
    [](const ::testing::TestParamInfo<BadStreamCase>& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, MembersAtTheLargestTotalAreInflated) {
    // A header member whose length is the whole message's, then zeros in
    // members of several sizes.
    const Bytes header = test_support::GzipWithZlib([] {
        Bytes bytes(PipeMessageHeader::Size);
        PipeMessageHeader fields;
        // The length covers all members together, as the receiver compares it with the joined
        // message and not with this piece.
        fields.length = MaxMessageLength;
        fields.channel = 5;
        fields.type = MsgPeerRequest;
        WritePipeMessageHeader(bytes.data(), fields);
        return bytes;
    }());
    // The parts add up to the limit exactly: 16 header bytes, one half, the other half less 1 MiB,
    // and 1 MiB less 16. The empty member at the end makes the final size field 0, so it tells
    // nothing of the 200 MiB to come.
    const Bytes stream =
        Joined({header, test_support::GzipZeros(static_cast<size_t>(MaxMessageLength) / 2),
                test_support::GzipZeros(static_cast<size_t>(MaxMessageLength) / 2 - (1 << 20)),
                test_support::GzipWithZlib(Bytes((1 << 20) - PipeMessageHeader::Size, 0)), GzipWithZlib({})});
    for (const Bytes& packet : CutIntoPackets(5, stream, FlagCompressed)) {
        Feed(client, 5, packet);
    }
    EXPECT_TRUE(observer.LogLines().empty());
    const auto delivered = client.TakeServerMessages();
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_EQ(delivered[0].size(), static_cast<size_t>(MaxMessageLength));
    EXPECT_TRUE(BodyIsZero(delivered[0]));
}

// Two halves and a single byte make the largest size plus one. The final size field says 1, so the
// check on the trailer lets the stream through and the running total has to stop it.
TEST_F(ReceiveTest, MembersBeyondTheLargestTotalAreDropped) {
    // Each member alone is well below the limit; together they pass it.
    const Bytes stream = Joined({test_support::GzipZeroMessage(5, MaxMessageLength / 2),
                                 test_support::GzipZeros(static_cast<size_t>(MaxMessageLength) / 2),
                                 test_support::GzipWithZlib(Bytes(1, 0))});
    for (const Bytes& packet : CutIntoPackets(5, stream, FlagCompressed)) {
        Feed(client, 5, packet);
    }
    EXPECT_TRUE(client.TakeServerMessages().empty());
    EXPECT_EQ(
        observer.LogLines(),
        std::vector<std::string>{LibraryLine("[MirelRdpClient] uncompress, members larger than c800000\n")});
}

// Several host threads feed one client at once: single-packet messages on
// channels that all of them share, and multi-packet ones, plain and
// compressed, on channels of their own. Every message arrives whole, and
// each thread's messages of a channel in the order it sent them.
TEST(ConcurrentReceiveTest, SeveralThreadsFeedingOneClientDeliverEveryMessageWhole) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    constexpr int Threads = 4;
    constexpr int MessagesPerThread = 300;
    std::vector<std::vector<Bytes>> sent(Threads);
    std::vector<std::vector<std::pair<uint16_t, Bytes>>> packets(Threads);
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < MessagesPerThread; ++i) {
            // Thread number in the upper 16 bits and message number in the lower ones. With 300
            // messages a thread the two cannot overlap, and the value doubles as the message's id.
            const uint32_t seed = static_cast<uint32_t>(t << 16 | i);
            const int kind = i % 4;
            // Shared channels 0 and 1, own channels 2 + t and 10 + t.
            const uint16_t channel = static_cast<uint16_t>(kind < 2 ? kind : (kind == 2 ? 2 + t : 10 + t));
            // On the shared channels the length is 16 to 1115, within one payload of 1120, so
            // packets of different threads cannot mix inside a message. The longer ones, 2000 to
            // 6999, stay on channels with a single sender.
            const int32_t length =
                kind < 2 ? 16 + static_cast<int32_t>(seed % 1100) : 2000 + static_cast<int32_t>(seed % 5000);
            Bytes message = MakePipeMessage(channel, length, seed, kind == 3);
            // A peer request is accepted on channel 0 as well, where part of these messages go.
            wire::WriteU16(message.data() + PipeMessageHeader::TypeOffset, MsgPeerRequest);
            // Lets the receiving side tell which thread sent a message, also on the channels that
            // threads share.
            wire::WriteI32(message.data() + PipeMessageHeader::IdOffset, static_cast<int32_t>(seed));
            const bool compress = kind == 3;
            for (Bytes& packet : CutIntoPackets(channel, compress ? GzipWithZlib(message) : message,
                                                compress ? FlagCompressed : 0)) {
                // Packets are made ahead, so the threads below do nothing but feed and meet in the
                // client as often as possible.
                packets[static_cast<size_t>(t)].emplace_back(channel, std::move(packet));
            }
            sent[static_cast<size_t>(t)].push_back(std::move(message));
        }
    }

    std::vector<std::thread> feeders;
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value, since the loop changes it while earlier threads
        // run. The packets are shared by reference and just read.
        feeders.emplace_back([&client, &packets, t] {
            for (const auto& [channel, packet] : packets[static_cast<size_t>(t)]) {
                Feed(client, t % 2 ? -1 : channel, packet);
            }
        });
    }
    for (std::thread& feeder : feeders) {
        // Joined before anything is checked, so the client's list and the log are complete and no
        // longer change.
        feeder.join();
    }

    EXPECT_TRUE(observer.LogLines().empty());
    std::vector<std::vector<Bytes>> received(Threads);
    for (Bytes& message : client.TakeServerMessages()) {
        ASSERT_GE(message.size(), 16u);
        const uint32_t id = wire::ReadU32(message.data() + PipeMessageHeader::IdOffset);
        // Guards the index in the next step: a damaged id would otherwise reach beyond the vector.
        ASSERT_LT(id >> 16, static_cast<uint32_t>(Threads));
        received[id >> 16].push_back(std::move(message));
    }
    for (size_t t = 0; t < Threads; ++t) {
        // A lost or doubled message ends the test here, before the loop indexes both lists by the
        // same number.
        ASSERT_EQ(received[t].size(), sent[t].size()) << "thread " << t;
        // One thread's messages arrive in its order, whatever the channel.
        for (size_t i = 0; i < sent[t].size(); ++i) {
            EXPECT_TRUE(received[t][i] == sent[t][i]) << "thread " << t << " message " << i;
        }
    }
}

}  // namespace
}  // namespace mirel_rdp
