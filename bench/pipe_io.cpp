/*
 * Builds whole-buffer transfers from ReadSome and WriteSome, advancing through the buffer until
 * nothing is left or one transfer moves no byte.
 */
#include "pipe_io.h"

namespace mirel_rdp::bench {

bool ReadExactly(int fd, void* buffer, size_t size) {
    auto* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const long got = ReadSome(fd, at, size);
        // Data that ends part-way is a failure too, without telling how much arrived.
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* bytes, size_t size) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        const long put = WriteSome(fd, at, size);
        if (put <= 0) {
            return false;
        }
        at += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace mirel_rdp::bench
