#include "transport/large_buffer.h"

#include <array>
#include <atomic>
#include <bit>
#include <mutex>
#include <utility>

#include "platform/system_pages.h"

namespace mirel_rdp {
namespace {

// Freed mappings up to this size are kept, a few of them, for the next block
// of the same size: a stream of megabyte messages would otherwise pay the
// system for fresh zeroed pages in each of its buffers, several times per
// message. Larger ones, and any beyond the few, go back at once, so that a
// client at rest keeps at most a few megabytes of them.
constexpr size_t KeptMappingBytes = size_t{2} << 20;
constexpr size_t KeptMappingCount = 4;

struct KeptMapping {
    void* pages = nullptr;
    size_t bytes = 0;
};

// Any thread that allocates or frees a large buffer, and the threads that
// make and release clients; held only for a look at the kept mappings and
// the count of leases, never across a system call.
std::mutex keptLock;
std::array<KeptMapping, KeptMappingCount> kept;
size_t leases = 0;

// Any thread that allocates or frees a large buffer.
std::atomic<uint64_t> mappingsMade{0};
std::atomic<uint64_t> blocksLive{0};
std::atomic<uint64_t> liveBytes{0};
std::atomic<uint64_t> keptBytes{0};

// The size of the mapping for a block: a block that may be kept is rounded
// up to one of eight sizes per doubling, so that buffers of nearly the same
// size (a message, its copy, its stream) fit each other's mappings. Pages
// the block never reaches cost no memory.
size_t MappingSize(size_t bytes) {
    if (bytes > KeptMappingBytes) {
        return bytes;
    }
    const size_t step = std::bit_floor(bytes) / 8;
    return (bytes + step - 1) / step * step;
}

void* TakeKept(size_t bytes) {
    const std::lock_guard<std::mutex> guard(keptLock);
    for (KeptMapping& mapping : kept) {
        if (mapping.pages != nullptr && mapping.bytes == bytes) {
            return std::exchange(mapping.pages, nullptr);
        }
    }
    return nullptr;
}

bool Keep(void* pages, size_t bytes) {
    if (bytes > KeptMappingBytes) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(keptLock);
    for (KeptMapping& mapping : kept) {
        if (mapping.pages == nullptr) {
            mapping.pages = pages;
            mapping.bytes = bytes;
            return true;
        }
    }
    return false;
}

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
    if (bytes < LargeBlockBytes) {
        return ::operator new(bytes);
    }
    const size_t size = MappingSize(bytes);
    void* pages = TakeKept(size);
    if (pages != nullptr) {
        keptBytes.fetch_sub(size, std::memory_order_relaxed);
    } else {
        unsigned long error = 0;
        pages = platform::MapSystemPages(size, error);
        if (pages == nullptr) {
            throw LargeBlockRefused(error);
        }
        mappingsMade.fetch_add(1, std::memory_order_relaxed);
    }
    blocksLive.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(bytes, std::memory_order_relaxed);
    return pages;
}

void FreeLargeBlock(void* block, size_t bytes) noexcept {
    if (bytes < LargeBlockBytes) {
        ::operator delete(block);
        return;
    }
    blocksLive.fetch_sub(1, std::memory_order_relaxed);
    liveBytes.fetch_sub(bytes, std::memory_order_relaxed);
    const size_t size = MappingSize(bytes);
    if (Keep(block, size)) {
        keptBytes.fetch_add(size, std::memory_order_relaxed);
    } else {
        platform::UnmapSystemPages(block, size);
    }
}

LargeBlockLease::LargeBlockLease() noexcept {
    const std::lock_guard<std::mutex> guard(keptLock);
    ++leases;
}

LargeBlockLease::~LargeBlockLease() {
    std::array<KeptMapping, KeptMappingCount> released;
    {
        const std::lock_guard<std::mutex> guard(keptLock);
        if (--leases != 0) {
            return;
        }
        released.swap(kept);
    }
    for (const KeptMapping& mapping : released) {
        if (mapping.pages != nullptr) {
            keptBytes.fetch_sub(mapping.bytes, std::memory_order_relaxed);
            platform::UnmapSystemPages(mapping.pages, mapping.bytes);
        }
    }
}

LargeBlockCounts CountLargeBlocks() noexcept {
    LargeBlockCounts counts;
    counts.made = mappingsMade.load(std::memory_order_relaxed);
    counts.live = blocksLive.load(std::memory_order_relaxed);
    counts.liveBytes = liveBytes.load(std::memory_order_relaxed);
    counts.keptBytes = keptBytes.load(std::memory_order_relaxed);
    return counts;
}

}  // namespace mirel_rdp
