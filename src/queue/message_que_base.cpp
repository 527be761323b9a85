#include "queue/message_que_base.h"

#include "platform/wait_objects.h"

namespace mirel_rdp {

MessageQueBase::~MessageQueBase() {
    if (running || workerThread) {
        StopWorker();
    }
    JoinFinishedWorker();
}

bool MessageQueBase::PostTask(Task task) {
    std::unique_lock<std::mutex> guard(taskLock);
    if (!running) {
        guard.unlock();
        // Destroyed here, outside the lock, so that its captures are released
        // at once and their destructors may use the queue.
        task = nullptr;
        return false;
    }
    tasks.push_back(std::move(task));
    // The count follows the unlock: released under the lock, it kept the
    // worker, which needs the lock to run the task, waiting on a system call.
    // The task is queued before StopWorker can set the wake event either way,
    // and a count that comes late only ends a wait that finds the queue empty.
    guard.unlock();
    platform::ReleaseSemaphoreCount(semaphore);
    return true;
}

void MessageQueBase::StartWorker() {
    JoinFinishedWorker();
    std::lock_guard<std::mutex> guard(taskLock);
    running = true;
    platform::ResetSignal(wakeEvent);
    try {
        workerThread = std::make_shared<std::thread>(&MessageQueBase::WorkerThreadEntry, this);
    } catch (...) {
        // No worker: the queue stays stopped, so that posts are refused and a
        // later start tries again.
        running = false;
        throw;
    }
}

void MessageQueBase::StopWorker() {
    std::shared_ptr<std::thread> worker;
    {
        std::lock_guard<std::mutex> guard(taskLock);
        running = false;
        worker = std::move(workerThread);
        workerThread.reset();
        platform::SignalEvent(wakeEvent);
    }
    Join(std::move(worker));
}

void MessageQueBase::AskWorkerToStop() {
    std::lock_guard<std::mutex> guard(taskLock);
    if (running) {
        running = false;
        platform::SignalEvent(wakeEvent);
    }
}

void MessageQueBase::JoinWorker() {
    std::shared_ptr<std::thread> worker;
    {
        std::lock_guard<std::mutex> guard(taskLock);
        worker = std::move(workerThread);
        workerThread.reset();
    }
    Join(std::move(worker));
}

void MessageQueBase::Join(std::shared_ptr<std::thread> worker) {
    if (!worker) {
        JoinFinishedWorker();
        return;
    }
    // A thread cannot join itself: the worker that stops its own queue ends
    // its loop on the wake event, and a host thread joins it later.
    if (worker->get_id() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> guard(taskLock);
        finishedWorker = std::move(worker);
        return;
    }
    worker->join();
    JoinFinishedWorker();
}

void MessageQueBase::JoinFinishedWorker() {
    std::shared_ptr<std::thread> finished;
    {
        std::lock_guard<std::mutex> guard(taskLock);
        finished = std::move(finishedWorker);
        finishedWorker.reset();
    }
    if (!finished) {
        return;
    }
    if (finished->get_id() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> guard(taskLock);
        finishedWorker = std::move(finished);
        return;
    }
    finished->join();
}

}  // namespace mirel_rdp
