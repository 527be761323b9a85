#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "queue/message_que_os.h"
#include "queue/task_node_allocator.h"

namespace mirel_rdp {

using Task = std::function<void()>;
using TaskQueue = std::deque<Task, TaskNodeAllocator<Task>>;

// A queue of tasks served, one at a time and in order, by one worker thread
// that also pumps the thread's window messages. `run` is what the worker does.
class MessageQueBase : public MessageQueOs {
public:
    MessageQueBase() = default;
    // Stops and joins a worker that is still recorded. A derived class whose
    // run uses its own fields must stop the worker in its own destructor.
    ~MessageQueBase() override;

    // The worker's body; the default serves tasks until the wake event.
    virtual void run();

    // Any thread. False, with the task destroyed unrun, while not started.
    bool PostTask(Task task);
    // Host threads. Throws std::system_error when no thread can be made.
    void StartWorker();
    // Host threads; joins the worker. On the worker thread itself it only
    // asks the worker to finish; the thread is joined by a later call.
    void StopWorker();
    // Any thread: clears running and, if it was set, sets the wake event;
    // the worker stays recorded for a later JoinWorker or StopWorker.
    void AskWorkerToStop();
    // Host threads: waits for the recorded worker to end, changing nothing
    // else; for a stop already asked for.
    void JoinWorker();

    // Worker thread only: one wait step. 1: a task ran, an empty count was
    // taken, messages were dispatched or watchedInput took bytes again
    // (InputWritable ran); -1: the wake event (queue drained); 192:
    // asynchronous calls ran; 0: timeout or failed wait.
    int32_t WaitOnce(uint32_t timeoutMs);
    // Worker thread only: runs every queued task, in order.
    void RunAllTasks();
    // Worker thread only: runs the oldest task; false when there is none.
    bool RunFrontTask();

    static void WorkerThreadEntry(MessageQueBase* queue);

protected:
    // taskLock guards tasks, running's writes and workerThread; host threads,
    // the worker thread and any posting thread take it, never across a task,
    // a wait or a join.
    std::mutex taskLock;
    // Declared before tasks, which frees into it.
    SpareBlocks spareTaskBlocks;
    TaskQueue tasks{TaskNodeAllocator<Task>(&spareTaskBlocks)};
    std::shared_ptr<std::thread> workerThread;
    // Written under taskLock; read without it by host threads and the worker.
    std::atomic<bool> running{false};
    // Worker thread only: a server input whose last write found the pipe
    // full; the waits also end when it has room, and InputWritable runs.
    platform::ProcessHandleSet* watchedInput = nullptr;
    virtual void InputWritable() {}

private:
    void Join(std::shared_ptr<std::thread> worker);
    void JoinFinishedWorker();

    // A worker that stopped itself from its own thread, joined later by a
    // host thread (StartWorker, StopWorker or the destructor); under taskLock.
    std::shared_ptr<std::thread> finishedWorker;
};

}  // namespace mirel_rdp
