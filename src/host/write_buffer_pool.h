#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirel_rdp {

// The copies that SendToServer hands to the worker thread, kept for the next
// messages: a steady stream of messages then needs no allocation. When every
// buffer is in use (the worker is behind) the caller makes its own copy.
class WriteBufferPool {
public:
    // A cache line each, so that a taker and the worker giving back the
    // buffer before do not contend.
    class alignas(64) Buffer {
    public:
        const std::vector<uint8_t>& Bytes() const { return bytes; }

    private:
        friend class WriteBufferPool;
        // Set by the thread that took the buffer, cleared by the worker thread
        // once the bytes are written.
        std::atomic<bool> inUse{false};
        std::vector<uint8_t> bytes;
    };

    // Enough for the bursts in flight while the worker keeps up.
    static constexpr size_t BufferCount = 64;
    // Buffers looked at per Take: when the worker is behind, all are in use,
    // and a longer search would only contend for the worker's cache lines.
    static constexpr size_t ProbesPerTake = 4;
    // A buffer given back with more capacity than this lets it go, so that
    // the pool never keeps more than 1 MiB.
    static constexpr size_t KeptCapacity = 16 * 1024;

    // Any thread: a free buffer holding a copy of the bytes, or null when
    // all are in use. Throws std::bad_alloc, with the buffer free again.
    Buffer* Take(const uint8_t* bytes, size_t size);
    // The worker thread, or the taker after a refused post.
    void Give(Buffer* buffer);

private:
    std::array<Buffer, BufferCount> buffers;
    // Where the next search starts, one past the last buffer taken; moved by
    // the taking threads.
    std::atomic<size_t> next{0};
};

}  // namespace mirel_rdp
