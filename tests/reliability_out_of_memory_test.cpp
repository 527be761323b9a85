#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "host/launch.h"
#include "platform/process.h"
#include "protocol/byte_order.h"
#include "support/environment_variable.h"
#include "support/peer_packets.h"
#include "support/recording_client.h"
#include "support/recording_observer.h"
#include "support/server_fixture.h"
#include "transport/parallel_gzip.h"
#include "transport/read_ahead_queue.h"
#include "transport/shared_compression_pool.h"

// This test binary's own allocator: on the thread that arms it, the
// allocation after `allocationsLeft` more fails as out of memory would.
namespace {

thread_local long allocationsLeft = -1;

void* Allocate(std::size_t size) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0) {
        --allocationsLeft;
    }
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace mirel_rdp::platform {
namespace {

// The worker thread that launches must survive running out of memory at any
// allocation of a launch: the launch fails, and the next one works.
TEST(ExcuteExOutOfMemoryTest, FailedAllocationAnywhereInALaunchIsAFailedLaunch) {
    const std::string commandLine = test_support::ServerCommandLine();
    bool launchedUnhindered = false;
    for (long failAt = 0; failAt < 10000 && !launchedUnhindered; ++failAt) {
        SCOPED_TRACE(failAt);
        std::shared_ptr<ProcessHandleSet> set;
        allocationsLeft = failAt;
        EXPECT_NO_THROW(set = ExcuteEx(commandLine.c_str(), false));
        // Still armed: the launch ended before reaching that allocation.
        launchedUnhindered = allocationsLeft > 0;
        allocationsLeft = -1;
        if (set) {
            set->CloseWritePipe();
        } else {
            EXPECT_FALSE(launchedUnhindered);
        }
    }
    EXPECT_TRUE(launchedUnhindered);
    auto set = ExcuteEx(commandLine.c_str(), false);
    ASSERT_TRUE(set);
    set->CloseWritePipe();
}

}  // namespace
}  // namespace mirel_rdp::platform

namespace mirel_rdp {
namespace {

// No allocation failure leaves createNew: at each allocation of a
// construction the result is null, and a later createNew works.
TEST(CreateNewOutOfMemoryTest, FailedAllocationAnywhereInAConstructionGivesNullAndNoException) {
    test_support::RecordingObserver observer;
    bool madeUnhindered = false;
    for (long failAt = 0; failAt < 1000 && !madeUnhindered; ++failAt) {
        SCOPED_TRACE(failAt);
        IMRDPClient* client = nullptr;
        allocationsLeft = failAt;
        EXPECT_NO_THROW(client = IMRDPClient::createNew(&observer));
        madeUnhindered = allocationsLeft > 0;
        allocationsLeft = -1;
        if (client != nullptr) {
            client->Release();
        } else {
            EXPECT_FALSE(madeUnhindered);
        }
    }
    EXPECT_TRUE(madeUnhindered);
}

// A request that runs out of memory on the host's thread ends with its line.
TEST(RequestOutOfMemoryTest, FailedAllocationOfARequestIsALogLineNamingTheRequest) {
    test_support::RecordingObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    ASSERT_NE(client, nullptr);
    const std::string name(100000, 'n');
    bool failed = false;
    for (long failAt = 0; failAt < 1000 && !failed; ++failAt) {
        allocationsLeft = failAt;
        EXPECT_NO_THROW(client->AddSharedDirectory(name.c_str(), "path"));
        allocationsLeft = -1;
        for (const std::string& line : observer.LogLines()) {
            failed = failed || line == test_support::LibraryLine(
                                           "[MirelRdpClient] AddSharedDirectory failed: out of memory\n");
        }
    }
    EXPECT_TRUE(failed);
    client->Release();
}

// A client without an observer copies a server's log text (type 11) on the
// reader thread to give it its zero byte; running out of memory there costs
// that text only.
TEST(ServerLogTextOutOfMemoryTest, CopyForTheDebugOutputThatFailsDropsTheTextOnly) {
    const std::string text = "a log text of the server program";
    std::vector<uint8_t> body(12);
    wire::WriteI32(body.data() + 4, 0);
    wire::WriteI32(body.data() + 8, static_cast<int32_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    const std::vector<uint8_t> message = test_support::PipeMessage(0, 11, body);

    IMRDPClient* client = IMRDPClient::createNew(nullptr);
    allocationsLeft = 0;
    EXPECT_NO_THROW(static_cast<MirelRdpClient*>(client)->OnControlMessage(message));
    allocationsLeft = -1;
    EXPECT_NO_THROW(static_cast<MirelRdpClient*>(client)->OnControlMessage(message));
    client->Release();
}

// Out of memory anywhere in one Add of the reader's send queue: no byte
// that a pool thread reads is freed under it (AddressSanitizer would say so),
// and the message is either refused, nothing of it kept, or leaves whole.
struct QueuedMessageCase {
    const char* name;
    int32_t length;
};

void PrintTo(const QueuedMessageCase& row, std::ostream* out) {
    *out << row.name;
}

class SendQueueOutOfMemoryTest : public ::testing::TestWithParam<QueuedMessageCase> {};

TEST_P(SendQueueOutOfMemoryTest, FailedAllocationAnywhereInAnAddRefusesTheMessageOrSendsItWhole) {
    constexpr uint16_t Channel = 3;
    const int32_t length = GetParam().length;
    test_support::ScopedEnvironmentVariable threads(CompressionThreadsVariable, "2");
    test_support::RecordingObserver senderObserver;
    test_support::RecordingClient sender(&senderObserver);
    test_support::RecordingObserver receiverObserver;
    test_support::RecordingClient receiver(&receiverObserver);
    ReadAheadQueue queue(sender);
    const std::vector<uint8_t> message = test_support::MakePipeMessage(Channel, length, 7, true);
    // Asks for the pool before any allocation is made to fail.
    ASSERT_TRUE(queue.WaitsForPool(Channel, length));

    // The queue grows by one block of entries every few messages, and so
    // does the pool's: each failure is tried at every place in a block.
    constexpr int Places = 20;
    bool failureReached = true;
    long failAt = 0;
    for (; failureReached; ++failAt) {
        failureReached = false;
        for (int place = 0; place < Places; ++place) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + ", place " + std::to_string(place));
            allocationsLeft = failAt;
            const bool added = queue.Add(message.data(), length, Channel);
            // Disarmed by the failure itself, so this Add reached it.
            failureReached = failureReached || allocationsLeft == -1;
            allocationsLeft = -1;
            queue.PassOnAll();
            ASSERT_TRUE(queue.Empty());
            auto packets = senderObserver.Packets();
            senderObserver.Clear();
            if (!added) {
                EXPECT_TRUE(packets.empty());
                // The next Add works, and the queue moves on to the next
                // place as it would have.
                ASSERT_TRUE(queue.Add(message.data(), length, Channel));
                queue.PassOnAll();
                packets = senderObserver.Packets();
                senderObserver.Clear();
            }
            for (const auto& packet : packets) {
                receiver.RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
            }
            const auto received = receiver.TakeServerMessages();
            ASSERT_EQ(received.size(), 1u);
            EXPECT_TRUE(received[0] == message);
        }
    }
    // The sweep went past every allocation of an Add, after failing some.
    EXPECT_GT(failAt, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SendQueueOutOfMemoryTest,
    ::testing::Values(QueuedMessageCase{"OneBlockOnThePool", 4000},
                      QueuedMessageCase{"BlocksOnThePool", ParallelGzipThreshold + 8000}),
    [](const ::testing::TestParamInfo<QueuedMessageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirel_rdp
