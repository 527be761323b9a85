#include "host/pending_writes.h"

#include <algorithm>
#include <new>
#include <utility>

namespace mirel_rdp {

namespace {

// Emptied runs kept for reuse: enough for the next runs to fill while the
// worker writes, few enough that a client at rest holds little.
constexpr size_t KeptSpareRuns = 4;

size_t BytesOf(const std::vector<PendingWrites::Run>& runs) {
    size_t total = 0;
    for (const auto& run : runs) {
        total += run.bytes.size();
    }
    return total;
}

}  // namespace

bool PendingWrites::Append(const uint8_t* bytes, size_t size) {
    const std::lock_guard<std::mutex> guard(lock);
    const bool wasEmpty = pending.empty();
    const bool newRun =
        wasEmpty || (!pending.back().bytes.empty() && pending.back().bytes.size() + size > RunBytes);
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
    Run& run = pending.back();
    try {
        run.lengths.push_back(static_cast<uint32_t>(size));
        try {
            run.bytes.insert(run.bytes.end(), bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            run.lengths.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        if (newRun) {
            pending.pop_back();  // it holds nothing
        }
        throw;
    }
    return wasEmpty;
}

const std::vector<PendingWrites::Run>& PendingWrites::Take() {
    const std::lock_guard<std::mutex> guard(lock);
    taken.swap(pending);
    return taken;
}

size_t PendingWrites::Recycle() {
    const size_t bytes = BytesOf(taken);
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (Run& run : taken) {
            // A run made for one large message is not worth keeping.
            if (spare.size() == KeptSpareRuns || run.bytes.capacity() > RunBytes) {
                continue;
            }
            run.bytes.clear();
            run.lengths.clear();
            try {
                spare.push_back(std::move(run));
            } catch (const std::bad_alloc&) {
                break;  // the run's memory simply goes
            }
        }
    }
    taken.clear();
    return bytes;
}

size_t PendingWrites::Drop() {
    std::vector<Run> dropped;
    {
        const std::lock_guard<std::mutex> guard(lock);
        dropped.swap(pending);
    }
    return BytesOf(dropped);
}

}  // namespace mirel_rdp
