#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace sample_server {

// The messages on their way to standard output, written by one thread of
// their own so that the input side never waits for the client to read.
//
// Why a writer thread and not a poll loop: the client's pipes are anonymous
// pipes, which Windows can neither poll nor make non-blocking, so a thread
// that may block in its write is the one way that reads the same on both
// platforms.
//
// Two ways in. Post never waits: the replies, notifications and log texts
// that the input side makes are small and follow from what it read, and if
// the input side waited for the output, the client's write to this
// program's input would wait for its own reader, which may be waiting for
// the other side's client, which waits for its server program: a cycle.
// PostBulk waits while more than BulkBound bytes are queued: the share
// sender can read a folder far faster than the client takes it, and only
// its file data needs holding back.
class OutputQueue {
public:
    // Writes one whole message and answers false when the output has gone.
    using WriteMessage = std::function<bool(const std::vector<uint8_t>&)>;
    // Makes what was written so far visible to the client.
    using Flush = std::function<bool()>;

    static constexpr size_t BulkBound = 4 * 1024 * 1024;

    OutputQueue(WriteMessage write, Flush flush);

    void Post(std::vector<uint8_t> message);
    // False, with the message dropped, once the output has failed or bulk
    // data is refused (StopBulk).
    bool PostBulk(std::vector<uint8_t> message);
    // Wakes and refuses every PostBulk from now on: the input has ended and
    // what has not been queued yet will not be sent.
    void StopBulk();

    // The writer thread's loop: writes everything posted, flushing whenever
    // the queue runs empty, until Finish and the queue is empty, or until a
    // write fails.
    void RunWriter();
    // Lets RunWriter end once it has written what is queued.
    void Finish();

    // A write has failed: the client has gone. Queued messages are dropped.
    bool Broken();

private:
    const WriteMessage write;
    const Flush flush;

    // Guards every field below: the input thread and the share sender's
    // thread post, the writer thread takes.
    std::mutex lock;
    // The writer waits on it for messages, PostBulk for room.
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> messages;
    // Queued and in the writer's hands: room for bulk data opens only once
    // a message has really been written.
    size_t queuedBytes = 0;
    bool finishing = false;
    bool bulkStopped = false;
    bool broken = false;
};

}  // namespace sample_server
