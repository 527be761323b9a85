#include "host/write_queue_budget.h"

namespace mirel_rdp {

bool WriteQueueBudget::TryTake(size_t size) {
    size_t current = queued.load();
    while (current == 0 || current + size <= LimitBytes) {
        if (queued.compare_exchange_weak(current, current + size)) {
            return true;
        }
    }
    return false;
}

WriteQueueBudget::Outcome WriteQueueBudget::Take(size_t size, bool mayWait, const std::atomic<bool>& running) {
    if (TryTake(size)) {
        return Outcome::Taken;
    }
    if (!mayWait) {
        return Outcome::Full;
    }
    std::unique_lock<std::mutex> guard(waitLock);
    // Counted before the next try: a Give that comes after that try then
    // sees the waiter and wakes it, so no room made meanwhile is missed.
    waiters.fetch_add(1);
    const uint64_t round = interruptions.load();
    Outcome outcome = Outcome::Taken;
    for (;;) {
        if (TryTake(size)) {
            break;
        }
        if (!running.load()) {
            outcome = Outcome::Stopped;
            break;
        }
        if (interruptions.load() != round) {
            outcome = Outcome::RunEnded;
            break;
        }
        roomMade.wait(guard);
    }
    waiters.fetch_sub(1);
    return outcome;
}

void WriteQueueBudget::Give(size_t size) {
    queued.fetch_sub(size);
    if (waiters.load() != 0) {
        // Taking the lock orders this wake after a waiter's last try.
        { std::lock_guard<std::mutex> guard(waitLock); }
        roomMade.notify_all();
    }
}

void WriteQueueBudget::Interrupt() {
    {
        std::lock_guard<std::mutex> guard(waitLock);
        interruptions.fetch_add(1);
    }
    roomMade.notify_all();
}

}  // namespace mirel_rdp
