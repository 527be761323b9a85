#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace mirel_rdp {

// Bounds the bytes that wait in the task queue for the server process, so
// that a peer faster than the server program cannot fill the host's memory.
// A thread that would pass the bound waits for the worker to write enough:
// the backpressure then reaches the host's network through RecvPacket.
class WriteQueueBudget {
public:
    // Far above what a server program that keeps up ever has queued, far
    // below what a host can spare for each client.
    static constexpr size_t LimitBytes = size_t{32} << 20;

    enum class Outcome { Taken, Full, Stopped, RunEnded };

    // Any thread but the worker. Takes room for `size` bytes: always when
    // nothing is queued (so that any one message fits), otherwise only within
    // the bound. mayWait: waits for room until it comes, the run ends
    // (Interrupt) or `running` is seen clear; else answers Full at once.
    Outcome Take(size_t size, bool mayWait, const std::atomic<bool>& running);
    // The worker thread, once the bytes of a Take are written or dropped; the
    // taker too, when its post was refused.
    void Give(size_t size);
    // The worker at the end of a run, the stopping thread after clearing
    // `running`: every waiter gives up.
    void Interrupt();

    // Bytes taken and not given back; any thread.
    size_t Queued() const { return queued.load(); }
    // Threads waiting for room; any thread.
    uint32_t Waiters() const { return waiters.load(); }

private:
    bool TryTake(size_t size);

    // Changed by takers and the worker without the lock.
    std::atomic<size_t> queued{0};
    // Threads inside the waiting part of Take; the worker reads it to learn
    // whether anyone needs waking.
    std::atomic<uint32_t> waiters{0};
    // Counts Interrupt calls; a waiter gives up once it moves.
    std::atomic<uint64_t> interruptions{0};
    // waitLock pairs with roomMade: taken by waiting threads, by the worker
    // before it wakes them and by Interrupt.
    std::mutex waitLock;
    std::condition_variable roomMade;
};

}  // namespace mirel_rdp
