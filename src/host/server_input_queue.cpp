#include "host/server_input_queue.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace mirel_rdp {

namespace {

// Emptied runs kept for reuse: enough for the next runs to fill while the
// writer writes, few enough that a client at rest holds little.
constexpr size_t KeptSpareRuns = 4;

}  // namespace

void ServerInputQueue::Open() {
    const std::lock_guard<std::mutex> guard(lock);
    open = true;
}

void ServerInputQueue::Close() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        open = false;
    }
    roomMade.notify_all();
}

bool ServerInputQueue::AdmitLocked(size_t size, Source source) const {
    const size_t now = queued.load();
    switch (source) {
        case Source::Peer:
            return true;
        case Source::OwnThread:
            return now == 0 || now + size <= OwnThreadLimitBytes;
        case Source::Request:
            // Room under the bound, or the allowance that the peer's bytes
            // cannot take.
            return now + size <= LimitBytes || requestBytes + size <= RequestAllowanceBytes ||
                   requestBytes == 0;
    }
    return false;
}

ServerInputQueue::Run& ServerInputQueue::RunForLocked(size_t size) {
    const bool newRun = pending.empty() ||
                        (!pending.back().bytes.empty() && pending.back().bytes.size() + size > RunBytes);
    if (newRun) {
        if (spare.empty()) {
            // Full size at once: buffers of one size are what the allocator
            // reuses best, and pages that no byte reaches cost nothing.
            Run fresh;
            fresh.bytes.reserve(std::max(size, RunBytes));
            pending.push_back(std::move(fresh));
        } else {
            pending.push_back(std::move(spare.back()));
            spare.pop_back();
        }
    }
    return pending.back();
}

ServerInputQueue::Admission ServerInputQueue::Append(const uint8_t* bytes, size_t size, Source source) {
    const std::lock_guard<std::mutex> guard(lock);
    if (!open) {
        return Admission::Closed;
    }
    if (!AdmitLocked(size, source)) {
        return Admission::OverLimit;
    }
    const bool wasEmpty = queued.load() == 0;
    const size_t runsBefore = pending.size();
    Run& run = RunForLocked(size);
    try {
        run.lengths.push_back(static_cast<uint32_t>(size));
        try {
            run.bytes.insert(run.bytes.end(), bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            run.lengths.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        if (pending.size() > runsBefore) {
            pending.pop_back();  // it holds nothing
        }
        throw;
    }
    if (source == Source::Request) {
        run.requestBytes += size;
        requestBytes += size;
    }
    queued.fetch_add(size);
    if (!wasEmpty) {
        return Admission::Queued;
    }
    const std::chrono::steady_clock::duration sinceEmptied =
        std::chrono::steady_clock::now().time_since_epoch() -
        std::chrono::steady_clock::duration(emptiedAt.load());
    return sinceEmptied >= BurstGap ? Admission::QueuedAlone : Admission::QueuedFirst;
}

bool ServerInputQueue::WaitStep(std::unique_lock<std::mutex>& guard, uint64_t& lastWritten, bool& stalled) {
    const bool woken = roomMade.wait_for(guard, std::chrono::seconds(StallSeconds)) == std::cv_status::no_timeout;
    const uint64_t written = writtenTotal.load();
    if (woken || written != lastWritten) {
        lastWritten = written;
        stalled = false;
        return false;
    }
    if (stalled || stallReportedAt == written) {
        return false;
    }
    stalled = true;
    stallReportedAt = written;
    return true;
}

const uint8_t* ServerInputQueue::NextBytes(size_t& size) {
    while (takenIndex < taken.size()) {
        const Run& run = taken[takenIndex];
        if (takenOffset < run.bytes.size()) {
            size = run.bytes.size() - takenOffset;
            return run.bytes.data() + takenOffset;
        }
        FinishTakenRun();
    }
    {
        const std::lock_guard<std::mutex> guard(lock);
        // The emptied runs go back for reuse as the next ones come in.
        for (Run& run : taken) {
            if (spare.size() == KeptSpareRuns || run.bytes.capacity() > RunBytes) {
                continue;  // a run made for one large message is not worth keeping
            }
            run.bytes.clear();
            run.lengths.clear();
            run.requestBytes = 0;
            try {
                spare.push_back(std::move(run));
            } catch (const std::bad_alloc&) {
                break;  // the run's memory simply goes
            }
        }
        taken.clear();
        taken.swap(pending);
    }
    takenIndex = 0;
    takenOffset = 0;
    if (taken.empty()) {
        size = 0;
        return nullptr;
    }
    size = taken.front().bytes.size();
    return taken.front().bytes.data();
}

void ServerInputQueue::FinishTakenRun() {
    const size_t requests = taken[takenIndex].requestBytes;
    if (requests != 0) {
        const std::lock_guard<std::mutex> guard(lock);
        requestBytes -= requests;
    }
    ++takenIndex;
    takenOffset = 0;
}

void ServerInputQueue::Wrote(size_t count) {
    takenOffset += count;
    if (queued.fetch_sub(count) == count) {
        emptiedAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    writtenTotal.fetch_add(count);
    if (waiters.load() != 0) {
        // Taking the lock orders this wake after a waiter's last look.
        { const std::lock_guard<std::mutex> guard(lock); }
        roomMade.notify_all();
    }
}

ServerInputQueue::Dropped ServerInputQueue::DropAll() {
    Dropped dropped;
    std::vector<Run> runs;
    {
        const std::lock_guard<std::mutex> guard(lock);
        runs.swap(pending);
        requestBytes = 0;
    }
    // The message being written counts whole: the server has only part of it.
    for (size_t index = takenIndex; index < taken.size(); ++index) {
        const Run& run = taken[index];
        size_t start = 0;
        for (const uint32_t length : run.lengths) {
            start += length;
            if (index != takenIndex || start > takenOffset) {
                ++dropped.messages;
            }
        }
        dropped.bytes += run.bytes.size() - (index == takenIndex ? takenOffset : 0);
    }
    for (const Run& run : runs) {
        dropped.messages += run.lengths.size();
        dropped.bytes += run.bytes.size();
    }
    taken.clear();
    takenIndex = 0;
    takenOffset = 0;
    queued.fetch_sub(dropped.bytes);
    {
        const std::lock_guard<std::mutex> guard(lock);
    }
    roomMade.notify_all();
    return dropped;
}

}  // namespace mirel_rdp
