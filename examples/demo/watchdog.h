#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace demo {

// Ends the process when the demo is still running at `limit`. The demo's
// waits all end by its deadline; this catches what cannot be waited for
// with a time limit, such as a server program that never ends.
class Watchdog {
public:
    explicit Watchdog(std::chrono::steady_clock::time_point limit);
    ~Watchdog();

private:
    // Guards finished: the main thread and the watchdog thread.
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::thread thread;
};

}  // namespace demo
