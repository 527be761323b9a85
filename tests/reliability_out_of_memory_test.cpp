#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "client/mirel_rdp_client.h"
#include "platform/process.h"
#include "protocol/byte_order.h"
#include "support/server_fixture.h"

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

}  // namespace
}  // namespace mirel_rdp
