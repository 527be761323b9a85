#include "host/write_buffer_pool.h"

#include <new>

namespace mirel_rdp {

WriteBufferPool::Buffer* WriteBufferPool::Take(const uint8_t* bytes, size_t size) {
    // Taken in turn, the next buffer is the one taken longest ago: the
    // likeliest to be back.
    const size_t start = next.load(std::memory_order_relaxed);
    for (size_t probe = 0; probe < ProbesPerTake; ++probe) {
        const size_t index = (start + probe) % BufferCount;
        Buffer& buffer = buffers[index];
        // Acquire: the worker's last reads of the previous bytes come first.
        if (buffer.inUse.load(std::memory_order_relaxed) || buffer.inUse.exchange(true, std::memory_order_acquire)) {
            continue;
        }
        next.store((index + 1) % BufferCount, std::memory_order_relaxed);
        try {
            buffer.bytes.assign(bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            Give(&buffer);
            throw;
        }
        return &buffer;
    }
    return nullptr;
}

void WriteBufferPool::Give(Buffer* buffer) {
    if (buffer->bytes.capacity() > KeptCapacity) {
        std::vector<uint8_t>().swap(buffer->bytes);
    }
    buffer->inUse.store(false, std::memory_order_release);
}

}  // namespace mirel_rdp
