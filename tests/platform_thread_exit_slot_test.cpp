#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_exit_slot.h"

namespace mirel_rdp {
namespace {

using platform::ThreadExitSlot;

// What the cleanup was handed, from whichever thread ended. Atomics only:
// the cleanup runs while the thread is ending, where on Windows the
// threading library's own state may already be gone.
constexpr int MaxCleaned = 16;
std::atomic<int> cleanedCount{0};
std::atomic<int> cleaned[MaxCleaned];

void RecordCleanup(void* value) {
    int* number = static_cast<int*>(value);
    const int at = cleanedCount.fetch_add(1);
    if (at < MaxCleaned) {
        cleaned[at] = *number;
    }
    delete number;
}

class ThreadExitSlotTest : public ::testing::Test {
protected:
    void SetUp() override { cleanedCount = 0; }
    // Read once every thread that could clean up has been joined.
    std::vector<int> Cleaned() {
        std::vector<int> sorted;
        for (int i = 0; i < std::min(cleanedCount.load(), MaxCleaned); ++i) {
            sorted.push_back(cleaned[i]);
        }
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

// Two threads meet here once both have set their values.
class Meeting {
public:
    void ArriveAndWait() {
        std::unique_lock<std::mutex> guard(lock);
        ++arrived;
        everyone.notify_all();
        everyone.wait(guard, [this] { return arrived == 2; });
    }

private:
    // lock guards arrived: the two threads that meet.
    std::mutex lock;
    std::condition_variable everyone;
    int arrived = 0;
};

// Both threads have set their values before either looks again.
TEST_F(ThreadExitSlotTest, EachThreadSeesOnlyItsOwnValue) {
    ThreadExitSlot slot(RecordCleanup);
    Meeting bothSet;
    bool emptyAtFirst[2] = {false, false};
    int seenAfter[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            emptyAtFirst[i] = slot.Get() == nullptr;
            const bool kept = slot.Set(new int(i + 1));
            bothSet.ArriveAndWait();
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
