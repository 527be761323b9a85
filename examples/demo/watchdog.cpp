/*
 * Runs a thread that sleeps until the destructor sets finished or the limit passes, and in the
 * second case ends the process.
 */
#include "watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace demo {

Watchdog::Watchdog(std::chrono::steady_clock::time_point limit) {
    thread = std::thread([this, limit] {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_until(guard, limit, [this] { return finished; })) {
            std::fputs("mrdp-demo: still not finished long after the timeout; ending the process\n", stderr);
            std::fflush(stdout);
            // _Exit skips destructors and exit handlers, which could block; hence the explicit
            // flush above.
            std::_Exit(1);
        }
    });
}

Watchdog::~Watchdog() {
    {
        // Released before join, because the thread needs this lock to wake and see finished.
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
    }
    changed.notify_all();
    thread.join();
}

}  // namespace demo
