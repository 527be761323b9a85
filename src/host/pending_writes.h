#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mirel_rdp {

// The messages for the server process that wait for the worker, in order:
// appended by any thread, taken all at once by the worker, which writes
// them. They are kept in runs of at most RunBytes (a larger message has a
// run of its own), whose buffers the worker hands back for reuse, so that a
// backlog of any length costs no more memory than its bytes and no buffer
// is made again while messages keep coming.
class PendingWrites {
public:
    static constexpr size_t RunBytes = size_t{1} << 20;

    struct Run {
        std::vector<uint8_t> bytes;
        // The length of every message in bytes, in order.
        std::vector<uint32_t> lengths;
    };

    // Any thread. Appends one message; true when nothing was pending, so
    // that the caller posts the task that takes it. On std::bad_alloc
    // nothing is appended.
    bool Append(const uint8_t* bytes, size_t size);
    // The worker thread: everything pending, oldest first; valid until
    // Recycle.
    const std::vector<Run>& Take();
    // The worker thread, once what Take gave is written: keeps a few of its
    // buffers for the next runs and answers the bytes it held.
    size_t Recycle();
    // Any thread: drops everything pending and answers its bytes.
    size_t Drop();

private:
    // lock guards pending and spare: appending threads and the worker
    // thread take it, never across a write.
    std::mutex lock;
    std::vector<Run> pending;
    std::vector<Run> spare;
    // The worker thread only: the runs being written.
    std::vector<Run> taken;
};

}  // namespace mirel_rdp
