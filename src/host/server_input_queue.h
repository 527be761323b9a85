#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "transport/large_buffer.h"

namespace mirel_rdp {

// The messages that wait for the server program's input, in the order they
// were completed, and the bound on them. Any thread appends; one thread at
// a time writes them (the writer: the worker, or a thread whose message
// came alone, under the client's inputWriterLock), as far as the pipe takes
// them, and never waits for the pipe, so a stop always reaches the worker.
//
// The bound protects the host from a peer faster than the server program;
// it never closes a wait into a cycle:
// - Only host threads that feed the peer's packets wait, before a packet is
//   taken and with no lock of the client held (WaitForRoom), for the writer
//   to write; the writer waits for nobody.
// - The client's own threads never wait: their messages are taken up to
//   twice the bound, and dropped with a line beyond it.
// - The host's requests never wait behind the peer's bytes: they have an
//   allowance of their own.
// - A closed queue (the client stopped) refuses everything and lets every
//   waiter go at once.
//
// Messages are kept in runs of at most RunBytes (a larger message has a run
// of its own) whose buffers are reused, so that a backlog costs its bytes
// and no ladder of regrown copies.
class ServerInputQueue {
public:
    // Far above what a server program that keeps up ever has queued, far
    // below what a host can spare for each client.
    static constexpr size_t LimitBytes = size_t{32} << 20;
    static constexpr size_t OwnThreadLimitBytes = 2 * LimitBytes;
    static constexpr size_t RequestAllowanceBytes = size_t{1} << 20;
    static constexpr size_t RunBytes = size_t{1} << 20;

    enum class Source {
        // Reassembled from the peer's packets on a host thread that passed
        // WaitForRoom: always taken.
        Peer,
        // From one of the client's own threads (inside a callback): taken
        // while the queue holds less than OwnThreadLimitBytes.
        OwnThread,
        // The host's own requests: taken under the bound, and beyond it
        // within RequestAllowanceBytes of requests.
        Request,
    };

    // A message that finds the queue emptied less than this time ago
    // belongs to a burst, whose messages come closer together than a write
    // takes, and gathers for the worker's one write. Short enough that a
    // reply never looks like part of a burst: the end of the write that
    // woke the server often comes only once the server has run, so a reply
    // may come a few microseconds after it.
    static constexpr std::chrono::microseconds BurstGap{5};

    enum class Admission {
        Queued,
        // Queued into an empty queue: the caller posts the task that writes.
        QueuedFirst,
        // Queued into a queue that has been empty for BurstGap or more:
        // the caller may write it at once, else posts the task.
        QueuedAlone,
        // Refused: its source's limit is reached.
        OverLimit,
        // Refused: the queue is closed.
        Closed,
    };

    struct Dropped {
        size_t messages = 0;
        size_t bytes = 0;
    };

    // StartServer, before the worker starts: takes messages from now on.
    void Open();
    // Any thread, once running is clear: refuses every message from now on
    // and lets every waiter go.
    void Close();

    // Any thread. On std::bad_alloc nothing is appended.
    Admission Append(const uint8_t* bytes, size_t size, Source source);

    // Any thread, without a lock: whether a host thread must wait before it
    // takes a packet.
    bool AtBound() const { return queued.load() >= LimitBytes; }
    // Host threads: waits until the queue is below the bound or closed;
    // false when closed. After 10 s in which the server took nothing,
    // `onStall` is called once for that stall, with no lock held.
    template <typename OnStall>
    bool WaitForRoom(OnStall onStall);

    // The writer: the next bytes to write, or null with size 0 when
    // nothing waits. Stays valid and unchanged until Wrote or DropAll.
    const uint8_t* NextBytes(size_t& size);
    // The writer: the first `count` bytes of NextBytes are written.
    void Wrote(size_t count);
    // The writer (the only one that may, since it may be writing): drops
    // everything queued, the message being written included.
    Dropped DropAll();

    // Bytes queued and not yet written; any thread.
    size_t Queued() const { return queued.load(); }
    // Host threads waiting for room; any thread.
    uint32_t Waiters() const { return waiters.load(); }
    // Bytes the server has taken since the queue was made; any thread.
    uint64_t WrittenTotal() const { return writtenTotal.load(); }

private:
    struct Run {
        LargeBuffer bytes;
        // The length of every message in bytes, in order.
        std::vector<uint32_t> lengths;
        size_t requestBytes = 0;
    };

    static constexpr int StallSeconds = 10;

    bool AdmitLocked(size_t size, Source source) const;
    Run& RunForLocked(size_t size);
    void FinishTakenRun();
    bool WaitStep(std::unique_lock<std::mutex>& guard, uint64_t& lastWritten, bool& stalled);

    // lock guards pending, spare, open, requestBytes and stallReportedAt:
    // appending threads, waiting host threads and the writer take it,
    // never across a write or a log line. roomMade pairs with it.
    std::mutex lock;
    std::condition_variable roomMade;
    std::vector<Run> pending;
    std::vector<Run> spare;
    bool open = false;
    // Request bytes queued, pending and taken.
    size_t requestBytes = 0;
    // WrittenTotal when the last stall was reported: one line per stall,
    // whichever thread waits.
    uint64_t stallReportedAt = UINT64_MAX;

    // The writer only (one thread at a time, under the client's
    // inputWriterLock): the runs being written, the one at takenIndex from
    // takenOffset on.
    std::vector<Run> taken;
    size_t takenIndex = 0;
    size_t takenOffset = 0;

    // Written under lock (and by the writer as it writes); read without it.
    std::atomic<size_t> queued{0};
    std::atomic<uint64_t> writtenTotal{0};
    // When the writer last left the queue empty, in steady_clock ticks, for
    // BurstGap: stored by the writer once a batch, read by appending
    // threads that find the queue empty.
    std::atomic<std::chrono::steady_clock::rep> emptiedAt{0};
    // Host threads inside WaitForRoom; the writer wakes them only when
    // there are any.
    std::atomic<uint32_t> waiters{0};
};

template <typename OnStall>
bool ServerInputQueue::WaitForRoom(OnStall onStall) {
    std::unique_lock<std::mutex> guard(lock);
    waiters.fetch_add(1);
    uint64_t lastWritten = writtenTotal.load();
    bool stalled = false;
    bool room = true;
    for (;;) {
        if (!open) {
            room = false;
            break;
        }
        if (queued.load() < LimitBytes) {
            break;
        }
        if (WaitStep(guard, lastWritten, stalled)) {
            guard.unlock();
            onStall(queued.load(), StallSeconds);
            guard.lock();
        }
    }
    waiters.fetch_sub(1);
    return room;
}

}  // namespace mirel_rdp
