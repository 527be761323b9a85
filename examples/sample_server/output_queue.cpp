/*
 * Passes whole messages from posting threads to the single thread inside RunWriter, through a
 * deque under one mutex. Both posting methods raise queuedBytes, and the writer lowers it after
 * each write, which is what lets a waiting PostBulk go on. Writer and bulk senders share one
 * condition variable, so every change of state wakes them all to recheck their own condition.
 */
#include "output_queue.h"

namespace sample_server {

OutputQueue::OutputQueue(WriteMessage write, Flush flush)
    : write(std::move(write)), flush(std::move(flush)) {}

void OutputQueue::Post(std::vector<uint8_t> message) {
    std::lock_guard<std::mutex> guard(lock);
    if (broken) {
        return;
    }
    queuedBytes += message.size();
    messages.push_back(std::move(message));
    changed.notify_all();
}

bool OutputQueue::PostBulk(std::vector<uint8_t> message) {
    std::unique_lock<std::mutex> guard(lock);
    // A message larger than the bound still goes when nothing else waits.
    changed.wait(guard, [&] {
        // With 4,150,000 bytes queued, a message of 65,552 would make 4,215,552, above the bound
        // of 4,194,304, so it waits.
        return broken || bulkStopped || queuedBytes == 0 || queuedBytes + message.size() <= BulkBound;
    });
    if (broken || bulkStopped) {
        return false;
    }
    queuedBytes += message.size();
    messages.push_back(std::move(message));
    changed.notify_all();
    return true;
}

void OutputQueue::StopBulk() {
    std::lock_guard<std::mutex> guard(lock);
    bulkStopped = true;
    changed.notify_all();
}

void OutputQueue::RunWriter() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [&] { return finishing || !messages.empty(); });
        // Empty here means Finish was called; messages queued before it are still written first.
        if (messages.empty()) {
            return;
        }
        const std::vector<uint8_t> message = std::move(messages.front());
        messages.pop_front();
        // Taken before unlocking, because other threads may change the deque during the write.
        const bool last = messages.empty();
        // Unlocked while the write may block: posting goes on meanwhile.
        guard.unlock();
        const bool written = write(message) && (!last || flush());
        guard.lock();
        queuedBytes -= message.size();
        if (!written) {
            broken = true;
            messages.clear();
            queuedBytes = 0;
        }
        changed.notify_all();
        if (broken) {
            return;
        }
    }
}

void OutputQueue::Finish() {
    std::lock_guard<std::mutex> guard(lock);
    finishing = true;
    changed.notify_all();
}

bool OutputQueue::Broken() {
    std::lock_guard<std::mutex> guard(lock);
    return broken;
}

}  // namespace sample_server
