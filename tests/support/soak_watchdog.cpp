/*
 * Watches the calls that other threads make into clients. Each thread marks its call in its own
 * slot through atomics, without the lock, and Watch compares every slot's start time with the
 * limit about every 100 ms. An overdue call goes to AbandonTest with its slot, pair and seed.
 */
#include "support/soak_watchdog.h"

#include "support/bounded_call.h"

namespace mirel_rdp::test_support {
namespace {

int64_t NowTicks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

void SoakWatchdog::Slot::Begin(const char* call, int onPair) {
    what.store(call);
    pair.store(onPair);
    // Stored last: a nonzero time tells Watch that the call and pair are already in place.
    since.store(NowTicks());
}

void SoakWatchdog::Slot::End() {
    since.store(0);
}

SoakWatchdog::SoakWatchdog(uint64_t seed, std::chrono::seconds limit, std::function<void()> everyTick)
    : seed(seed), limit(limit), everyTick(std::move(everyTick)), watcher([this] { Watch(); }) {}

SoakWatchdog::~SoakWatchdog() {
    {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        ending.notify_all();
    }
    watcher.join();
}

SoakWatchdog::Slot& SoakWatchdog::NewSlot(const std::string& owner) {
    std::lock_guard<std::mutex> guard(lock);
    return slots.emplace_back(owner);
}

void SoakWatchdog::Watch() {
    const int64_t limitTicks = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit).count();
    std::unique_lock<std::mutex> guard(lock);
    while (!ending.wait_for(guard, std::chrono::milliseconds(100), [this] { return ended; })) {
        const int64_t now = NowTicks();
        for (const Slot& slot : slots) {
            const int64_t since = slot.since.load();
            if (since != 0 && now - since > limitTicks) {
                AbandonTest("soak seed " + std::to_string(seed) + ": " + slot.owner + ": " +
                            slot.what.load() + " on pair " + std::to_string(slot.pair.load()) +
                            " has not returned after " + std::to_string(limit.count()) +
                            " s (replay with MIREL_RDP_SOAK_SEED=" + std::to_string(seed) + ")");
            }
        }
        // Released during the callback, so NewSlot and the destructor need not wait for the lock
        // meanwhile.
        guard.unlock();
        everyTick();
        guard.lock();
    }
}

}  // namespace mirel_rdp::test_support
