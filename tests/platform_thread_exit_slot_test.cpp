#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_exit_slot.h"

namespace mirel_rdp {
namespace {

using platform::ThreadExitSlot;

// What the cleanup was handed, from whichever thread ended.
std::mutex cleanedLock;
std::vector<int> cleaned;

void RecordCleanup(void* value) {
    int* number = static_cast<int*>(value);
    const std::lock_guard<std::mutex> guard(cleanedLock);
    cleaned.push_back(*number);
    delete number;
}

class ThreadExitSlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::lock_guard<std::mutex> guard(cleanedLock);
        cleaned.clear();
    }
    std::vector<int> Cleaned() {
        const std::lock_guard<std::mutex> guard(cleanedLock);
        std::vector<int> sorted = cleaned;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

// Both threads have set their values before either looks again.
TEST_F(ThreadExitSlotTest, EachThreadSeesOnlyItsOwnValue) {
    ThreadExitSlot slot(RecordCleanup);
    std::latch bothSet(2);
    bool emptyAtFirst[2] = {false, false};
    int seenAfter[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            emptyAtFirst[i] = slot.Get() == nullptr;
            const bool kept = slot.Set(new int(i + 1));
            bothSet.arrive_and_wait();
            if (kept) {
                seenAfter[i] = *static_cast<int*>(slot.Get());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(emptyAtFirst[0] && emptyAtFirst[1]);
    EXPECT_EQ(seenAfter[0], 1);
    EXPECT_EQ(seenAfter[1], 2);
    EXPECT_EQ(slot.Get(), nullptr);
    EXPECT_EQ(Cleaned(), (std::vector<int>{1, 2}));
}

// Every thread that kept a value hands it to the cleanup as it ends, and a
// thread that kept none hands nothing.
TEST_F(ThreadExitSlotTest, EveryEndingThreadHandsItsValueToTheCleanup) {
    ThreadExitSlot slot(RecordCleanup);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&slot, i] {
            if (i % 4 != 3) {
                slot.Set(new int(10 + i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Cleaned(), (std::vector<int>{10, 11, 12, 14, 15, 16}));
}

}  // namespace
}  // namespace mirel_rdp
