// Reading a server's output once the server has ended: the bytes written
// before the end arrive, each once, then the end, whatever the size of each
// read, while a child of the server still holds that output open, and when
// the server ends inside a write of its output.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/launch.h"
#include "platform/process.h"
#include "support/bounded_call.h"
#include "support/output_holder.h"
#include "support/server_fixture.h"
#include "support/server_pipe_writes.h"
#include "support/soak_stream.h"
#include "support/test_paths.h"

namespace mirel_rdp::platform {
namespace {

constexpr std::chrono::seconds Limit{60};

using test_support::WriteAll;

// Everything up to the end, in reads of `readSize` bytes.
std::vector<uint8_t> ReadToTheEnd(ProcessHandleSet& set, uint32_t readSize) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> chunk(readSize);
    uint32_t received = 0;
    while (ReadServerOutput(set, chunk.data(), readSize, received)) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + received);
    }
    return all;
}

class ServerOutputTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ServerOutputTest, EndsAfterWhatTheServerWroteThoughItsChildHoldsTheOutput) {
    test_support::OutputHolder holder;
    std::shared_ptr<ProcessHandleSet> set = ExcuteEx(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(set);
    ASSERT_TRUE(
        WriteAll(*set, test_support::Script(holder.Command() + "\nsend 3 3000 1\nsend 0 16 2\nexit 0")));

    std::vector<uint8_t> read;
    bool endRepeated = false;
    test_support::FinishesWithin(Limit, "reading the output of an ended server", [&] {
        read = ReadToTheEnd(*set, GetParam());
        uint32_t received = 1;
        uint8_t more = 0;
        endRepeated = !ReadServerOutput(*set, &more, 1, received) && received == 0;
    });
    std::vector<uint8_t> expected = test_support::SentMessage(3, 3000, 1);
    const std::vector<uint8_t> second = test_support::SentMessage(0, 16, 2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(read == expected) << read.size() << " bytes read";
    EXPECT_TRUE(endRepeated);

    // The release waits for the server, which has ended, not for its child.
    test_support::FinishesWithin(Limit, "releasing the set of an ended server", [&] {
        set->CloseWritePipe();
        set.reset();
    });
    EXPECT_TRUE(holder.Running());
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, ServerOutputTest, ::testing::Values(1u, 7u, 16u, 65536u),
                         [](const auto& info) { return "ReadsOf" + std::to_string(info.param); });

// What is wrong with the output of a soak server program's run that nothing
// was sent to: every whole stream message must be the next of its channel,
// byte for byte; only the last message may be cut. Empty when nothing is
// wrong; `streamMessages` counts the whole ones.
std::string SoakOutputFault(const std::vector<uint8_t>& output, size_t& streamMessages) {
    uint32_t next[soak::LastStreamChannel + 1] = {};
    streamMessages = 0;
    size_t at = 0;
    while (output.size() - at >= soak::HeaderSize) {
        const uint8_t* message = output.data() + at;
        const uint32_t length = soak::GetU32(message + 4);
        if (length < soak::HeaderSize) {
            return "a length of " + std::to_string(length) + " at byte " + std::to_string(at);
        }
        if (output.size() - at < length) {
            break;
        }
        const uint16_t channel = soak::GetU16(message + 8);
        const uint16_t tag = soak::GetU16(message + 10);
        const uint32_t number = soak::GetU32(message + 12);
        if (channel > soak::LastStreamChannel) {
            return "channel " + std::to_string(channel) + " at byte " + std::to_string(at);
        }
        if (channel != 0) {
            const std::string what =
                "channel " + std::to_string(channel) + " message " + std::to_string(number);
            if (number != next[channel]) {
                return what + " where " + std::to_string(next[channel]) + " was due";
            }
            if (!soak::BodyMatches(soak::StreamKey(channel, tag, number, length), 0,
                                   message + soak::HeaderSize, length - soak::HeaderSize)) {
                return what + " damaged";
            }
            ++next[channel];
            ++streamMessages;
        }
        at += length;
    }
    return "";
}

// The soak server program's input ends while its writer thread keeps
// writing, so its main thread ends the process in the middle of a write.
// The messages are small, so that the end comes inside a write of a whole
// one, where a C runtime that flushes its buffer again at the exit would
// send that message twice. Several rounds, as where the end falls is the
// program's own affair.
TEST(ServerOutputEndTest, AServerEndedInsideAWriteSendsEveryMessageOnce) {
    constexpr int Rounds = 8;
    // A few hundred messages before the end.
    constexpr size_t ReadBeforeTheEnd = 256 * 1024;
    const std::string commandLine = test_support::CommandLineOf(
        test_support::TestProgramPath("mrdp-soak-server"), {"--rate-kib", "0", "--max-length", "2000"});
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::shared_ptr<ProcessHandleSet> set = ExcuteEx(commandLine.c_str(), false);
        ASSERT_TRUE(set);
        std::vector<uint8_t> output;
        test_support::FinishesWithin(Limit, "reading a soak server program to its end", [&] {
            std::vector<uint8_t> chunk(65536);
            uint32_t received = 0;
            while (output.size() < ReadBeforeTheEnd &&
                   ReadServerOutput(*set, chunk.data(), static_cast<uint32_t>(chunk.size()), received)) {
                output.insert(output.end(), chunk.begin(), chunk.begin() + received);
            }
            set->CloseWritePipe();
            const std::vector<uint8_t> rest = ReadToTheEnd(*set, static_cast<uint32_t>(chunk.size()));
            output.insert(output.end(), rest.begin(), rest.end());
            set.reset();
        });
        size_t streamMessages = 0;
        EXPECT_EQ(SoakOutputFault(output, streamMessages), "") << output.size() << " bytes read";
        EXPECT_GT(streamMessages, 0u);
    }
}

}  // namespace
}  // namespace mirel_rdp::platform
