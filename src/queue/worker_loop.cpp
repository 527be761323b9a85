#include "platform/pipe_signal.h"
#include "platform/wait_objects.h"
#include "queue/message_que_base.h"

namespace mirel_rdp {

int32_t MessageQueBase::WaitOnce(uint32_t timeoutMs) {
    const uint32_t result = platform::WaitForTwoObjectsOrInput(semaphore, wakeEvent, timeoutMs);
    switch (result) {
        case platform::WaitObject0: {
            Task* front = nullptr;
            {
                std::lock_guard<std::mutex> guard(taskLock);
                if (tasks.empty()) {
                    return 1;
                }
                front = &tasks.front();
            }
            // Run in place: only this thread removes tasks, and appending to a
            // deque keeps references to its elements valid.
            (*front)();
            Task finished;
            {
                std::lock_guard<std::mutex> guard(taskLock);
                finished = std::move(tasks.front());
                tasks.pop_front();
            }
            // The captures are released outside the lock, so that their
            // destructors may post.
            return 1;
        }
        case platform::WaitObject0 + 1:
            RunAllTasks();
            return -1;
        case platform::WaitObject0 + 2:
            platform::DispatchPendingMessages();
            return 1;
        case platform::WaitIoCompletion:
            return 192;
        default:
            return 0;
    }
}

void MessageQueBase::RunAllTasks() {
    TaskQueue drained(tasks.get_allocator());
    {
        std::lock_guard<std::mutex> guard(taskLock);
        drained.swap(tasks);
    }
    while (!drained.empty()) {
        drained.front()();
        drained.pop_front();
    }
}

void MessageQueBase::run() {
    RunAllTasks();
    while (WaitOnce(1000) >= 0) {
    }
}

void MessageQueBase::WorkerThreadEntry(MessageQueBase* queue) {
    // The worker writes to the server process's input, whose reader may go
    // at any time.
    platform::BlockPipeSignalForThisThread();
    queue->threadId = platform::CurrentThreadId();
    queue->run();
}

}  // namespace mirel_rdp
