/*
 * Puts time limits on steps that may hang. FinishesWithin sleeps on a condition variable while a
 * second thread makes the call, and HoldsWithin polls through HoldsBefore. Both turn to
 * AbandonTest when the time runs out.
 */
#include "support/bounded_call.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace mirel_rdp::test_support {

void FinishesWithin(std::chrono::seconds limit, const std::string& what, const std::function<void()>& call) {
    std::mutex lock;  // the caller and the thread that makes the call
    std::condition_variable finished;
    bool done = false;
    std::thread caller([&] {
        call();
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        finished.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock);
    if (!finished.wait_for(guard, limit, [&] { return done; })) {
        // This must not return: the thread still uses this frame's locals, and destroying a
        // joinable std::thread calls std::terminate.
        AbandonTest(what + " did not return within " + std::to_string(limit.count()) + " s");
    }
    guard.unlock();
    caller.join();
}

bool HoldsBefore(std::chrono::seconds limit, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The clock is read only after the condition has failed, so even a zero limit gives it one
        // try.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

void HoldsWithin(std::chrono::seconds limit, const std::string& what,
                 const std::function<bool()>& condition) {
    if (!HoldsBefore(limit, condition)) {
        AbandonTest(what);
    }
}

void AbandonTest(const std::string& why) {
    std::fprintf(stderr, "FATAL: %s\n", why.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers, so a stuck thread cannot hold up the end.
    std::_Exit(1);
}

}  // namespace mirel_rdp::test_support
