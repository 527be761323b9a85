#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/launch.h"
#include "platform/process.h"
#include "platform/server_input.h"
#include "platform/wait_objects.h"
#include "support/server_fixture.h"
#include "support/server_pipe_reads.h"
#include "support/server_pipe_writes.h"

namespace mirel_rdp::platform {
namespace {

using test_support::Script;
using test_support::ServerCommandLine;
using test_support::TempFile;

constexpr uint32_t GenerousMs = 60000;
// Far more than any pipe of either platform holds.
constexpr size_t Flood = 16u << 20;

std::optional<std::string> ReadReply(ProcessHandleSet& set) {
    const std::optional<std::vector<uint8_t>> reply = test_support::ReadMessage(set);
    if (!reply) {
        return std::nullopt;
    }
    return test_support::BodyText(*reply);
}

void MakeFile(const std::string& path) {
    if (std::FILE* made = std::fopen(path.c_str(), "wb")) {
        std::fclose(made);
    }
}

// Messages on channel 1 of `each` bytes with a body that never holds Poison,
// back to back, `total` bytes in all.
constexpr uint8_t Poison = 0xEE;
std::vector<uint8_t> Messages(size_t total, uint32_t each) {
    std::vector<uint8_t> body(each - 16);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i % 0x60);
    }
    const std::vector<uint8_t> message = test_support::PipeMessage(1, 1, body);
    std::vector<uint8_t> all;
    all.reserve(total);
    while (all.size() + message.size() <= total) {
        all.insert(all.end(), message.begin(), message.end());
    }
    return all;
}

// A server that reads its script, then nothing until `release` exists; its
// input is closed before the set goes, as the server loop does.
class HeldServerTest : public ::testing::Test {
protected:
    ~HeldServerTest() override {
        MakeFile(release.Path());
        if (set) {
            set->CloseWritePipe();
        }
        CloseKernelHandle(semaphore);
        CloseKernelHandle(event);
    }

    void Start(const std::vector<std::string>& arguments, const std::string& afterHold = {}) {
        set = ExcuteEx(ServerCommandLine(arguments).c_str(), false);
        ASSERT_TRUE(set);
        ASSERT_TRUE(
            test_support::WriteAll(*set, Script("report 4 holding\nhold " + release.Path() + afterHold)));
        ASSERT_EQ(ReadReply(*set), "holding");
    }

    // Writes `bytes`, at most `piece` a call, until a write is Busy; the
    // offset of that write.
    size_t FillUntilBusy(const std::vector<uint8_t>& bytes, size_t piece = Flood) {
        size_t done = 0;
        for (;;) {
            uint32_t written = 0;
            uint32_t error = 0;
            const InputWrite outcome =
                WriteServerInput(*set, bytes.data() + done,
                                 static_cast<uint32_t>(std::min(piece, bytes.size() - done)), written, error);
            if (outcome != InputWrite::Wrote) {
                EXPECT_EQ(outcome, InputWrite::Busy) << "error " << error;
                return done;
            }
            done += written;
            if (done == bytes.size()) {
                ADD_FAILURE() << "the pipe took " << done << " bytes while the server read nothing";
                return done;
            }
        }
    }

    InputWrite Write(const std::vector<uint8_t>& bytes, size_t from, uint32_t& written, uint32_t& error) {
        return WriteServerInput(*set, bytes.data() + from, static_cast<uint32_t>(bytes.size() - from),
                                written, error);
    }

    uint32_t Wait(uint32_t timeoutMs) {
        return WaitForTwoObjectsInputOrWritable(semaphore, event, set.get(), timeoutMs);
    }

    TempFile release{"release"};
    std::shared_ptr<ProcessHandleSet> set;
    Handle semaphore = CreateTaskSemaphore();
    Handle event = CreateAutoResetEvent();
};

TEST_F(HeldServerTest, WriteToAFullPipeIsBusyUntilTheServerReadsAgain) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    const std::vector<uint8_t> bytes = Messages(Flood, 4096);
    size_t done = FillUntilBusy(bytes);
    EXPECT_EQ(Wait(0), WaitTimeout);
    uint32_t written = 0;
    uint32_t error = 0;
    EXPECT_EQ(Write(bytes, done, written, error), InputWrite::Busy);

    MakeFile(release.Path());
    EXPECT_EQ(Wait(GenerousMs), WaitInputWritable);
    ASSERT_EQ(Write(bytes, done, written, error), InputWrite::Wrote) << "error " << error;
    EXPECT_GT(written, 0u);
    done += written;
    const std::vector<uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
    ASSERT_TRUE(test_support::WriteAll(*set, rest));
    // Every byte arrived in order: the server still reads whole messages.
    ASSERT_TRUE(test_support::WriteAll(*set, Script("report 4 after")));
    EXPECT_EQ(ReadReply(*set), "after");
}

// The objects of the wait come before the input's room.
TEST_F(HeldServerTest, SemaphoreWinsOverAWritableInput) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    const std::vector<uint8_t> bytes = Messages(Flood, 4096);
    FillUntilBusy(bytes);
    MakeFile(release.Path());
    ASSERT_EQ(Wait(GenerousMs), WaitInputWritable);
    ReleaseSemaphoreCount(semaphore);
    EXPECT_EQ(Wait(0), WaitObject0);
    EXPECT_EQ(Wait(GenerousMs), WaitInputWritable);
}

// A server that ends without reading what is in flight: the wait ends, and
// the write fails with the system's reason.
TEST_F(HeldServerTest, BusyWriteFailsOnceTheServerHasGone) {
    ASSERT_NO_FATAL_FAILURE(Start({}, "\nexit 0"));
    const std::vector<uint8_t> bytes = Messages(Flood, 4096);
    const size_t done = FillUntilBusy(bytes);
    MakeFile(release.Path());
    ASSERT_EQ(Wait(GenerousMs), WaitInputWritable);
    uint32_t written = 1;
    uint32_t error = 0;
    InputWrite outcome = Write(bytes, done, written, error);
    // The pipe may have taken the rest of that write before the server went.
    if (outcome == InputWrite::Wrote) {
        outcome = Write(bytes, done + written, written, error);
    }
    EXPECT_EQ(outcome, InputWrite::Failed);
    EXPECT_NE(error, 0u);
}

// Closing the input ends a write in flight: the bytes it held may go at
// once, and the server reads only whole messages of what the pipe had taken
// before, none of what the buffer held after.
TEST_F(HeldServerTest, CloseWritePipeEndsAWriteInFlightBeforeItsBytesGo) {
    TempFile record("record");
    ASSERT_NO_FATAL_FAILURE(Start({"--record", record.Path()}));
    auto bytes = std::make_unique<std::vector<uint8_t>>(Messages(Flood, 64));
    // In pieces, so that some writes complete before the one that stays in
    // flight.
    FillUntilBusy(*bytes, 16384);
    set->CloseWritePipe();
    std::fill(bytes->begin(), bytes->end(), Poison);
    bytes.reset();
    MakeFile(release.Path());
    set.reset();

    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    const auto& messages = run.messages;
    EXPECT_TRUE(run.complete);
    ASSERT_GE(messages.size(), 2u);
    const std::vector<uint8_t> expected = Messages(64, 64);
    for (size_t i = 1; i < messages.size(); ++i) {
        ASSERT_TRUE(messages[i] == expected) << "message " << i << " of " << messages.size();
    }
}

TEST(ServerInputTest, WriteAfterTheServerEndedFails) {
    std::shared_ptr<ProcessHandleSet> set = ExcuteEx(ServerCommandLine().c_str(), false);
    ASSERT_TRUE(set);
    ASSERT_TRUE(test_support::WriteAll(*set, Script("report 4 bye\nexit 0")));
    EXPECT_EQ(ReadReply(*set), "bye");
    uint8_t more = 0;
    uint32_t received = 0;
    EXPECT_FALSE(ReadServerOutput(*set, &more, 1, received));
    WaitForProcessEnd(set->process);
    const std::vector<uint8_t> bytes = Script("report 4 nobody");
    uint32_t written = 1;
    uint32_t error = 0;
    EXPECT_EQ(WriteServerInput(*set, bytes.data(), static_cast<uint32_t>(bytes.size()), written, error),
              InputWrite::Failed);
    EXPECT_EQ(written, 0u);
    EXPECT_NE(error, 0u);
    set->CloseWritePipe();
}

TEST(ServerInputTest, WriteAfterCloseWritePipeFails) {
    std::shared_ptr<ProcessHandleSet> set = ExcuteEx(ServerCommandLine().c_str(), false);
    ASSERT_TRUE(set);
    set->CloseWritePipe();
    const uint8_t byte = 0;
    uint32_t written = 1;
    uint32_t error = 0;
    EXPECT_EQ(WriteServerInput(*set, &byte, 1, written, error), InputWrite::Failed);
    EXPECT_EQ(written, 0u);
    EXPECT_NE(error, 0u);
}

// Without a write in flight the wait is the plain one: room in the pipe
// does not end it.
TEST(ServerInputTest, WaitWithoutABusyWriteIgnoresTheInput) {
    std::shared_ptr<ProcessHandleSet> set = ExcuteEx(ServerCommandLine().c_str(), false);
    ASSERT_TRUE(set);
    ASSERT_TRUE(test_support::WriteAll(*set, Script("report 4 up")));
    EXPECT_EQ(ReadReply(*set), "up");
    Handle semaphore = CreateTaskSemaphore();
    Handle event = CreateAutoResetEvent();
    EXPECT_EQ(WaitForTwoObjectsInputOrWritable(semaphore, event, set.get(), 0), WaitTimeout);
    EXPECT_EQ(WaitForTwoObjectsInputOrWritable(semaphore, event, nullptr, 0), WaitTimeout);
    SignalEvent(event);
    EXPECT_EQ(WaitForTwoObjectsInputOrWritable(semaphore, event, set.get(), 0), WaitObject0 + 1);
    CloseKernelHandle(semaphore);
    CloseKernelHandle(event);
    set->CloseWritePipe();
}

}  // namespace
}  // namespace mirel_rdp::platform
