/*
 * Exercises a wait on a semaphore and an auto-reset event, and the call that gives a thread's id.
 * The fixture makes a new pair of kernel objects for each test; in the wait's answer the semaphore
 * is index 0 and the event index 1. A successful wait also takes what it reports, so the tests
 * read the state through a run of waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "platform/wait_objects.h"
#include "support/thread_census.h"

namespace mirel_rdp::platform {
namespace {

using namespace std::chrono_literals;

class WaitObjectsTest : public ::testing::Test {
protected:
    ~WaitObjectsTest() override {
        CloseKernelHandle(semaphore);
        CloseKernelHandle(event);
    }
    // With a timeout of 0 the call polls, so a repeated call shows what the one before it left
    // behind.
    uint32_t WaitNow() { return WaitForTwoObjectsOrInput(semaphore, event, 0); }

    Handle semaphore = CreateTaskSemaphore();
    Handle event = CreateAutoResetEvent();
};

TEST_F(WaitObjectsTest, SemaphoreHandsOutExactlyTheCountsReleased) {
    ASSERT_NE(semaphore, nullptr);
    for (int i = 0; i < 3; ++i) {
        ReleaseSemaphoreCount(semaphore);
    }
    EXPECT_EQ(WaitNow(), WaitObject0);
    EXPECT_EQ(WaitNow(), WaitObject0);
    EXPECT_EQ(WaitNow(), WaitObject0);
    EXPECT_EQ(WaitNow(), WaitTimeout);
}

TEST_F(WaitObjectsTest, AutoResetEventIsTakenByOneWaitHoweverOftenItWasSet) {
    ASSERT_NE(event, nullptr);
    SignalEvent(event);
    SignalEvent(event);
    EXPECT_EQ(WaitNow(), WaitObject0 + 1);
    EXPECT_EQ(WaitNow(), WaitTimeout);
}

TEST_F(WaitObjectsTest, ResetClearsASignalNobodyTook) {
    SignalEvent(event);
    ResetSignal(event);
    EXPECT_EQ(WaitNow(), WaitTimeout);
}

TEST_F(WaitObjectsTest, LowerIndexWinsWhenBothAreReady) {
    SignalEvent(event);
    ReleaseSemaphoreCount(semaphore);
    EXPECT_EQ(WaitNow(), WaitObject0);
    // The first wait took the semaphore count but left the event set: a wait consumes just the
    // object it reports.
    EXPECT_EQ(WaitNow(), WaitObject0 + 1);
}

TEST_F(WaitObjectsTest, SignalFromAnotherThreadEndsABlockedWait) {
    std::thread signaller([this] {
        std::this_thread::sleep_for(50ms);
        SignalEvent(event);
    });
    // If the signal comes before this wait begins, the event stays set and the answer is the same.
    // A lost wake-up would show as a timeout after 30 seconds.
    EXPECT_EQ(WaitForTwoObjectsOrInput(semaphore, event, 30000), WaitObject0 + 1);
    signaller.join();
}

TEST_F(WaitObjectsTest, WaitOnAMissingHandleFailsAtOnce) {
    EXPECT_EQ(WaitForTwoObjectsOrInput(nullptr, event, 60000), WaitFailed);
}

TEST(ThreadIdTest, IdsAreNonZeroStableAndDifferBetweenThreads) {
    const uint32_t mine = CurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(CurrentThreadId(), mine);
    uint32_t other = 0;
    std::thread([&other] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

// A host may run any number of threads; asking a thread's id must not give
// it a kernel object of ours for the rest of its life.
TEST(ThreadIdTest, AskingTheIdGivesAThreadNoDescriptor) {
    constexpr int threads = 8;
    const test_support::ProcessCensus before = test_support::TakeCensus();
    if (!before.descriptors) {
        GTEST_SKIP() << "this platform does not let a test count its descriptors";
    }
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    std::vector<uint32_t> ids(threads, 0);
    const test_support::ProcessCensus during = test_support::CensusWhileThreadsLive(
        threads, [&ids](int i) { ids[static_cast<size_t>(i)] = CurrentThreadId(); });
    EXPECT_EQ(during.descriptors, before.descriptors);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
}

}  // namespace
}  // namespace mirel_rdp::platform
