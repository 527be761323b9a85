#include "transport/large_buffer.h"

#include <atomic>

#include "platform/system_pages.h"

namespace mirel_rdp {
namespace {

// Any thread that allocates or frees a large buffer.
std::atomic<uint64_t> mappingsMade{0};
std::atomic<uint64_t> mappingsLive{0};
std::atomic<uint64_t> mappedBytes{0};

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
    if (bytes < LargeBlockBytes) {
        return ::operator new(bytes);
    }
    unsigned long error = 0;
    void* pages = platform::MapSystemPages(bytes, error);
    if (pages == nullptr) {
        throw LargeBlockRefused(error);
    }
    mappingsMade.fetch_add(1, std::memory_order_relaxed);
    mappingsLive.fetch_add(1, std::memory_order_relaxed);
    mappedBytes.fetch_add(bytes, std::memory_order_relaxed);
    return pages;
}

void FreeLargeBlock(void* block, size_t bytes) noexcept {
    if (bytes < LargeBlockBytes) {
        ::operator delete(block);
        return;
    }
    platform::UnmapSystemPages(block, bytes);
    mappingsLive.fetch_sub(1, std::memory_order_relaxed);
    mappedBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

LargeBlockCounts CountLargeBlocks() noexcept {
    LargeBlockCounts counts;
    counts.made = mappingsMade.load(std::memory_order_relaxed);
    counts.live = mappingsLive.load(std::memory_order_relaxed);
    counts.liveBytes = mappedBytes.load(std::memory_order_relaxed);
    return counts;
}

}  // namespace mirel_rdp
