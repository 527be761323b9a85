/*
 * Keeps up to four freed blocks in atomic slots without a lock: exchanging a slot for null gives
 * its block to one thread alone, which can then read the size before returning, putting back or
 * freeing it.
 */
#include "queue/task_node_allocator.h"

#include <cstring>

// A kept block carries its size in its first bytes.
namespace mirel_rdp {

SpareBlocks::~SpareBlocks() {
    for (std::atomic<void*>& place : blocks) {
        ::operator delete(place.exchange(nullptr));
    }
}

void* SpareBlocks::Take(size_t bytes) noexcept {
    for (std::atomic<void*>& place : blocks) {
        void* block = place.exchange(nullptr, std::memory_order_acquire);
        if (block == nullptr) {
            continue;
        }
        size_t size = 0;
        std::memcpy(&size, block, sizeof size);
        if (size == bytes) {
            return block;
        }
        if (!Keep(block, size)) {
            ::operator delete(block);
        }
    }
    return nullptr;
}

bool SpareBlocks::Keep(void* block, size_t bytes) noexcept {
    if (bytes < sizeof bytes) {
        return false;
    }
    // Must come before the release below, which pairs with the acquire in Take so that the taker
    // reads this size.
    std::memcpy(block, &bytes, sizeof bytes);
    for (std::atomic<void*>& place : blocks) {
        void* empty = nullptr;
        if (place.compare_exchange_strong(empty, block, std::memory_order_release, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

}  // namespace mirel_rdp
