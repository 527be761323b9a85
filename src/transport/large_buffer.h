#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace mirel_rdp {

// From this size up a buffer is a mapping of its own.
inline constexpr size_t LargeBlockBytes = size_t{1} << 20;

// A failed mapping, thrown where operator new would throw std::bad_alloc;
// `error` is the system's errno or GetLastError value.
class LargeBlockRefused : public std::bad_alloc {
public:
    explicit LargeBlockRefused(unsigned long error) noexcept : error(error) {}
    const char* what() const noexcept override { return "the system refused a mapping for a large buffer"; }

    unsigned long error;
};

// Blocks of LargeBlockBytes and more come straight from the system
// (platform/system_pages.h) and go back to it when freed, but for a few of
// up to 2 MiB kept for the next blocks of their size; smaller ones come from
// operator new. Throws std::bad_alloc (a LargeBlockRefused for a mapping)
// when there is no memory.
void* AllocateLargeBlock(size_t bytes);
// `bytes` exactly as it was allocated.
void FreeLargeBlock(void* block, size_t bytes) noexcept;

// Mappings made since the process started, blocks in use and their bytes,
// and the bytes of the mappings kept for reuse; any thread. Tests and
// benchmarks read them to see what a burst leaves mapped behind.
struct LargeBlockCounts {
    uint64_t made = 0;
    uint64_t live = 0;
    uint64_t liveBytes = 0;
    uint64_t keptBytes = 0;
};
LargeBlockCounts CountLargeBlocks() noexcept;

// Held by each client for its lifetime: when the last one goes, the
// mappings kept for reuse go back to the system, so that a process without
// clients keeps none of them.
class LargeBlockLease {
public:
    LargeBlockLease() noexcept;
    LargeBlockLease(const LargeBlockLease&) = delete;
    LargeBlockLease& operator=(const LargeBlockLease&) = delete;
    ~LargeBlockLease();
};

template <typename T>
class LargeBlockAllocator {
public:
    using value_type = T;

    LargeBlockAllocator() noexcept = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(AllocateLargeBlock(count * sizeof(T)));
    }
    void deallocate(T* block, size_t count) noexcept { FreeLargeBlock(block, count * sizeof(T)); }

    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept {
        return true;
    }
};

// The byte buffer for what may be megabytes: the read buffer, the channel
// buffers, inflated messages, the server input queue's runs and the gzip
// streams. Still a std::vector<uint8_t>, only with its own allocator: a
// megabyte-sized block that malloc maps and frees raises glibc's dynamic mmap
// threshold to its size, after which every smaller buffer comes from the
// arena of the thread that makes it (readers, workers, pool threads) and
// stays held there when freed, tens of megabytes after one burst. Mapped
// apart, the large buffers leave the threshold where it was and go back to
// the system when freed; the process-wide threshold itself is the host's to
// set, never the library's.
using LargeBuffer = std::vector<uint8_t, LargeBlockAllocator<uint8_t>>;

}  // namespace mirel_rdp
