#include "transport/compression_pool.h"

#include <new>
#include <system_error>

#include "client/log.h"
#include "platform/process_exit.h"
#include "transport/deflate_states.h"

namespace mirel_rdp {

std::unique_ptr<CompressionPool> CompressionPool::Start(int count) {
    StartFailure failure;
    std::unique_ptr<CompressionPool> pool = Start(count, failure);
    if (!pool) {
        failure.Log();
    }
    return pool;
}

std::unique_ptr<CompressionPool> CompressionPool::Start(int count, StartFailure& failure) {
    std::unique_ptr<CompressionPool> pool;
    try {
        pool.reset(new CompressionPool);
        pool->threads.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            pool->threads.emplace_back(&CompressionPool::Run, pool.get());
        }
    } catch (const std::system_error& error) {
        failure.threadFailed = true;
        failure.threadError = error.code().value();
        return nullptr;  // the destructor joins the threads already started
    } catch (const std::bad_alloc&) {
        failure.threadFailed = false;
        return nullptr;
    }
    return pool;
}

void CompressionPool::StartFailure::Log() const {
    if (threadFailed) {
        LogPrintf(
            "[MirelRdpClient] compression pool, thread start failed (%d), compressing on the sending "
            "thread\n",
            threadError);
    } else {
        LogPrintf("[MirelRdpClient] compression pool, out of memory, compressing on the sending thread\n");
    }
}

// While the process exits (on Windows inside the DLL's detach) the system
// has ended the pool's threads already: no waiter answers a wake-up, and
// waking and joining them hung such an exit (ProcessExitTest). So they are
// let go untouched, the lock they may have died holding included.
CompressionPool::~CompressionPool() {
    if (platform::ProcessIsExiting()) {
        for (auto& thread : threads) {
            thread.detach();
        }
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
}

bool CompressionPool::Post(Task task) {
    try {
        const std::lock_guard<std::mutex> guard(lock);
        tasks.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
        return false;
    }
    wake.notify_one();
    return true;
}

void CompressionPool::Run() {
    DeflateStates own;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || !tasks.empty(); });
        if (tasks.empty()) {
            return;  // stopping, and nothing left that a sender waits for
        }
        Task task = std::move(tasks.front());
        tasks.pop_front();
        guard.unlock();
        task(own);
        task = nullptr;  // what the task holds goes before the lock is taken again
        guard.lock();
    }
}

}  // namespace mirel_rdp
