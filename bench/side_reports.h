#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace mirel_rdp::bench {

// The reports of the relay program behind one side of the two-way relay,
// with the time each arrived.
class SideReports {
public:
    using Clock = std::chrono::steady_clock;

    // Whichever thread delivers the program's reports.
    void Put(std::string text) {
        std::lock_guard<std::mutex> guard(lock);
        last = std::move(text);
        at = Clock::now();
        ++count;
        changed.notify_all();
    }

    uint64_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return count;
    }

    // Waits up to `timeout` for the report after `seen` reports; false on
    // timeout.
    bool Wait(uint64_t seen, Clock::duration timeout, std::string& text, Clock::time_point& when) {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, timeout, [&] { return count > seen; })) {
            return false;
        }
        text = last;
        when = at;
        return true;
    }

private:
    // lock guards everything below: the delivering thread and the main
    // thread.
    std::mutex lock;
    std::condition_variable changed;
    std::string last;
    Clock::time_point at;
    uint64_t count = 0;
};

// A round of the two-way relay as one rig ran it.
struct DuplexRoundResult {
    bool ok = false;
    // The relay stopped moving; the rig is of no further use.
    bool stuck = false;
    std::string report;
    // From the control code to the last expected report.
    double seconds = 0;
};

// Waits for the expected reports of one round, started at `start` with
// `seenA` and `seenB` reports seen: side a's program reports what side b
// generated, and the other way round.
DuplexRoundResult AwaitDuplexRound(SideReports& atA, uint64_t seenA, SideReports& atB, uint64_t seenB,
                                   bool fromA, bool fromB, SideReports::Clock::time_point start);

}  // namespace mirel_rdp::bench
