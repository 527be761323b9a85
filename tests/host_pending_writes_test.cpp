/*
 * Drives PendingWrites through its cycle of Append, Take and Recycle, or Drop in place of the last
 * two, without a server or threads. A table of message sizes checks how messages are grouped into
 * runs and that joining the runs gives back the appended bytes. Append's result is checked
 * throughout: true for the first message of a batch, false for those that join it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/pending_writes.h"

namespace mirel_rdp {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t RunBytes = PendingWrites::RunBytes;

// The step 131 is odd, so the bytes repeat only after 256: seed 0 gives 0, 131, 6. Bytes that are
// shifted or lost thus show up in a comparison.
Bytes MessageOf(size_t size, uint8_t seed) {
    Bytes message(size);
    for (size_t i = 0; i < size; ++i) {
        message[i] = static_cast<uint8_t>(seed + i * 131);
    }
    return message;
}

struct RunsCase {
    const char* name;
    // The counts in messagesPerRun must add up to the number of sizes, since the test walks its
    // messages by them.
    std::vector<size_t> sizes;
    // The number of messages in each run that Take gives.
    std::vector<size_t> messagesPerRun;
};

void PrintTo(const RunsCase& row, std::ostream* out) {
    *out << row.name;
}

class PendingWritesRunsTest : public ::testing::TestWithParam<RunsCase> {};

// The runs hold the messages in order, each whole in one run, none past the
// run size unless a message alone is larger.
TEST_P(PendingWritesRunsTest, RunsHoldTheMessagesInOrderEachWhole) {
    const RunsCase& row = GetParam();
    PendingWrites pending;
    std::vector<Bytes> messages;
    Bytes all;
    for (size_t i = 0; i < row.sizes.size(); ++i) {
        messages.push_back(MessageOf(row.sizes[i], static_cast<uint8_t>(i)));
        all.insert(all.end(), messages.back().begin(), messages.back().end());
        EXPECT_EQ(pending.Append(messages.back().data(), messages.back().size()), i == 0) << "message " << i;
    }

    const std::vector<PendingWrites::Run>& runs = pending.Take();
    ASSERT_EQ(runs.size(), row.messagesPerRun.size());
    Bytes joined;
    size_t message = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        ASSERT_EQ(runs[r].lengths.size(), row.messagesPerRun[r]);
        size_t inRun = 0;
        for (const uint32_t length : runs[r].lengths) {
            // The index runs on across runs, which ties each length to the order of appending.
            EXPECT_EQ(length, messages[message++].size());
            inRun += length;
        }
        EXPECT_EQ(inRun, runs[r].bytes.size());
        EXPECT_TRUE(runs[r].bytes.size() <= RunBytes || runs[r].lengths.size() == 1);
        joined.insert(joined.end(), runs[r].bytes.begin(), runs[r].bytes.end());
    }
    EXPECT_TRUE(joined == all);
    EXPECT_EQ(pending.Recycle(), all.size());
}

// In LargeMessageAlone the first 100 bytes leave room in their run, yet the large message opens
// its own, and the last 100 bytes open a third.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PendingWritesRunsTest,
    ::testing::Values(RunsCase{"OneMessage", {20}, {1}}, RunsCase{"SmallOnesShareARun", {16, 1000, 64, 2000}, {4}},
                      RunsCase{"ExactlyOneRun", {RunBytes / 2, RunBytes / 2}, {2}},
                      RunsCase{"OneByteOverStartsTheNext", {RunBytes / 2, RunBytes / 2, 1}, {2, 1}},
                      RunsCase{"LargeMessageAlone", {100, 3 * RunBytes, 100}, {1, 1, 1}},
                      RunsCase{"LargeMessageFirst", {2 * RunBytes, 16, 16}, {1, 2}}),
    [](const ::testing::TestParamInfo<RunsCase>& info) { return std::string(info.param.name); });

// Once written, the runs' buffers serve the next messages: a steady flow
// makes no new buffer, and a message after a Take is again the first.
TEST(PendingWritesTest, BuffersAreReusedAfterRecycle) {
    PendingWrites pending;
    const Bytes message = MessageOf(1000, 7);
    ASSERT_TRUE(pending.Append(message.data(), message.size()));
    // Kept past Recycle only to compare addresses; it is never read through.
    const uint8_t* buffer = pending.Take().front().bytes.data();
    ASSERT_EQ(pending.Recycle(), message.size());

    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(pending.Append(message.data(), message.size()));
        EXPECT_FALSE(pending.Append(message.data(), message.size()));
        const std::vector<PendingWrites::Run>& runs = pending.Take();
        ASSERT_EQ(runs.size(), 1u);
        // Each round holds 2000 bytes where the first batch held 1000, so the second message must
        // also fit without moving the buffer.
        EXPECT_EQ(runs.front().bytes.data(), buffer) << "round " << round;
        EXPECT_EQ(runs.front().lengths, (std::vector<uint32_t>{1000, 1000}));
        EXPECT_EQ(pending.Recycle(), 2 * message.size());
    }
}

TEST(PendingWritesTest, DropAnswersTheBytesAndLeavesNothingPending) {
    PendingWrites pending;
    const Bytes message = MessageOf(RunBytes - 10, 3);
    pending.Append(message.data(), message.size());
    // RunBytes - 10 plus 20 is 10 over one run, so Drop has to count bytes across two runs.
    pending.Append(message.data(), 20);
    EXPECT_EQ(pending.Drop(), message.size() + 20);
    EXPECT_TRUE(pending.Take().empty());
    EXPECT_EQ(pending.Recycle(), 0u);
    EXPECT_TRUE(pending.Append(message.data(), 20));
}

}  // namespace
}  // namespace mirel_rdp
