#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mirel_rdp::test_support {

// Ends the test, naming the call and the seed, when a host call into a
// client has not returned within the limit: a hang cannot be abandoned (the
// stuck thread holds the client), and the test runner's time-out would name
// nothing. Each thread that calls into clients has a slot of its own.
class SoakWatchdog {
public:
    class Slot {
    public:
        explicit Slot(std::string owner) : owner(std::move(owner)) {}
        // `what` is a literal: it is read by the watchdog thread later.
        void Begin(const char* what, int pair);
        void End();

    private:
        friend class SoakWatchdog;
        const std::string owner;
        std::atomic<const char*> what{""};  // the slot's thread and the watchdog thread
        std::atomic<int> pair{-1};          // the slot's thread and the watchdog thread
        std::atomic<int64_t> since{0};      // the slot's thread and the watchdog thread; 0: idle
    };

    // `everyTick` runs on the watchdog thread about ten times a second.
    SoakWatchdog(uint64_t seed, std::chrono::seconds limit, std::function<void()> everyTick);
    ~SoakWatchdog();
    SoakWatchdog(const SoakWatchdog&) = delete;
    SoakWatchdog& operator=(const SoakWatchdog&) = delete;

    Slot& NewSlot(const std::string& owner);

private:
    void Watch();

    const uint64_t seed;
    const std::chrono::seconds limit;
    const std::function<void()> everyTick;
    std::mutex lock;  // the watchdog thread and the threads that add slots or end it
    std::condition_variable ending;
    bool ended = false;
    std::deque<Slot> slots;  // under lock; a deque keeps each slot where it is
    std::thread watcher;
};

// Begins a watched call in its constructor and ends it in its destructor.
class WatchedCall {
public:
    WatchedCall(SoakWatchdog::Slot& slot, const char* what, int pair) : slot(slot) { slot.Begin(what, pair); }
    ~WatchedCall() { slot.End(); }
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

private:
    SoakWatchdog::Slot& slot;
};

}  // namespace mirel_rdp::test_support
