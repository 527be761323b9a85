#include "platform/pipe_signal.h"
#include "platform/server_input.h"
#include "platform/wait_objects.h"
#include "queue/message_que_base.h"

namespace mirel_rdp {

int32_t MessageQueBase::WaitOnce(uint32_t timeoutMs) {
    const uint32_t result =
        platform::WaitForTwoObjectsInputOrWritable(semaphore, wakeEvent, watchedInput, timeoutMs);
    switch (result) {
        case platform::WaitObject0:
            RunFrontTask();
            return 1;
        case platform::WaitObject0 + 1:
            RunAllTasks();
            return -1;
        case platform::WaitObject0 + 2:
            platform::DispatchPendingMessages();
            return 1;
        case platform::WaitInputWritable:
            InputWritable();
            return 1;
        case platform::WaitIoCompletion:
            return 192;
        default:
            return 0;
    }
}

bool MessageQueBase::RunFrontTask() {
    Task* front = nullptr;
    {
        std::lock_guard<std::mutex> guard(taskLock);
        if (tasks.empty()) {
            return false;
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
    return true;
}

// The tasks queued when it starts, one at a time in place: a drained copy
// of the queue would need memory of its own, and failing to get it would
// end the host; tasks posted meanwhile wait for the next wait, so that
// posting threads cannot keep it running.
void MessageQueBase::RunAllTasks() {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(taskLock);
        count = tasks.size();
    }
    while (count-- > 0 && RunFrontTask()) {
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
    // Before the id is known to anyone: a message posted to it is kept.
    platform::MakeMessageQueueForThisThread();
    queue->threadId = platform::CurrentThreadId();
    queue->run();
}

}  // namespace mirel_rdp
