// Reading a server's output once the server has ended while a child of it
// still holds that output open: the bytes written before the end arrive,
// then the end, whatever the size of each read.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "host/launch.h"
#include "platform/process.h"
#include "support/bounded_call.h"
#include "support/output_holder.h"
#include "support/server_fixture.h"
#include "support/server_pipe_writes.h"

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

}  // namespace
}  // namespace mirel_rdp::platform
