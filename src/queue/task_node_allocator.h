#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>

namespace mirel_rdp {

// Blocks that a task queue freed, kept for its next allocations of the same
// size, and freed with it.
class SpareBlocks {
public:
    SpareBlocks() = default;
    SpareBlocks(const SpareBlocks&) = delete;
    SpareBlocks& operator=(const SpareBlocks&) = delete;
    ~SpareBlocks();

    // A kept block of exactly `bytes` bytes, or null.
    void* Take(size_t bytes) noexcept;
    // False when every place is taken; the caller then frees the block.
    bool Keep(void* block, size_t bytes) noexcept;

private:
    // Any thread that posts, runs or drains the queue's tasks.
    std::array<std::atomic<void*>, 4> blocks{};
};

// The task queue's allocator. A deque frees a block each time its front
// leaves one and allocates one each time its back enters a new one, so tasks
// passing one at a time through an almost empty queue would cost an
// allocation every few tasks; with a few freed blocks kept they cost none.
// Only blocks of elements (Kept) are kept: the deque's map, allocated through
// a rebound copy, changes size as it grows.
template <typename T, typename Kept = T>
class TaskNodeAllocator {
public:
    using value_type = T;

    explicit TaskNodeAllocator(SpareBlocks* spares) noexcept : spares(spares) {}
    template <typename U>
    TaskNodeAllocator(const TaskNodeAllocator<U, Kept>& other) noexcept : spares(other.spares) {}

    T* allocate(size_t count) {
        if constexpr (std::is_same_v<T, Kept>) {
            if (void* block = spares->Take(count * sizeof(T))) {
                return static_cast<T*>(block);
            }
        }
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    void deallocate(T* block, size_t count) noexcept {
        if constexpr (std::is_same_v<T, Kept>) {
            if (spares->Keep(block, count * sizeof(T))) {
                return;
            }
        }
        ::operator delete(block);
    }

    template <typename U>
    bool operator==(const TaskNodeAllocator<U, Kept>& other) const noexcept {
        return spares == other.spares;
    }

    SpareBlocks* spares;
};

}  // namespace mirel_rdp
