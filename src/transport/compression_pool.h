#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel_rdp {

class DeflateStates;

// A fixed set of threads that run posted tasks in the order posted, each
// task given the deflate state that its thread keeps for its life. They do
// no I/O and call no observer: they only compress. Their place in the send
// pipeline: SEND_PIPELINE.md beside this file.
class CompressionPool {
public:
    // Why a start failed: a thread that could not be started (its error
    // code), or else memory that ran out.
    struct StartFailure {
        bool threadFailed = false;
        int threadError = 0;
        // The line for it, for a caller that wrote none while it held a lock.
        void Log() const;
    };

    // All `threads` threads running, or null with a log line when one of them
    // cannot be started or memory runs out.
    static std::unique_ptr<CompressionPool> Start(int threads);
    // The same without the line: null with `failure` filled in.
    static std::unique_ptr<CompressionPool> Start(int threads, StartFailure& failure);

    CompressionPool(const CompressionPool&) = delete;
    CompressionPool& operator=(const CompressionPool&) = delete;
    // Runs what is still queued, then joins the threads.
    ~CompressionPool();

    // False when the task cannot be queued (out of memory); it then never runs.
    using Task = std::function<void(DeflateStates& own)>;
    bool Post(Task task);
    int Threads() const { return static_cast<int>(threads.size()); }

private:
    CompressionPool() = default;
    void Run();

    // Guards tasks and stopping; taken by the pool's threads and by every
    // thread that posts or ends the pool.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    // Filled by Start and joined by the destructor, both on the owning thread.
    std::vector<std::thread> threads;
};

}  // namespace mirel_rdp
