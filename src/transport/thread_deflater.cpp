/*
 * Keeps a pair of zlib streams per thread for reuse. FreshDeflater finds the calling thread's pair
 * through the exit slot, and Fresh resets or initialises the one asked for. The stream stays owned
 * here, and the next request for its kind on that thread restarts it.
 */
#define ZLIB_CONST
#include "transport/thread_deflater.h"

#include <cstring>
#include <new>

#include "platform/thread_exit_slot.h"

namespace mirel_rdp {
namespace {

class ThreadDeflater {
public:
    explicit ThreadDeflater(int windowBits) : windowBits(windowBits) {}
    ThreadDeflater(const ThreadDeflater&) = delete;
    ThreadDeflater& operator=(const ThreadDeflater&) = delete;
    ~ThreadDeflater() {
        if (ready) {
            deflateEnd(&stream);
        }
    }

    z_stream* Fresh() {
        if (ready && deflateReset(&stream) == Z_OK) {
            return &stream;
        }
        // Ended before the memset below, which would otherwise lose the pointer to its zlib
        // memory.
        if (ready) {
            deflateEnd(&stream);
            ready = false;
        }
        // Null zalloc and zfree, which deflateInit2 reads, select zlib's default allocator.
        std::memset(&stream, 0, sizeof stream);
        if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, DeflateMemoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            return nullptr;
        }
        ready = true;
        return &stream;
    }

private:
    const int windowBits;
    z_stream stream;
    // True only while stream holds zlib memory; a failed deflateInit2 leaves it false, so the next
    // Fresh tries again.
    bool ready = false;
};

// Each compressing thread's own: the reader thread, a host thread, or a
// thread of the compression pool.
struct ThreadDeflaters {
    ThreadDeflater raw{RawWindowBits};
    ThreadDeflater gzip{GzipWindowBits};
};

void DeleteDeflaters(void* deflaters) {
    delete static_cast<ThreadDeflaters*>(deflaters);
}

// Made on the thread's first message, gone with the thread.
ThreadDeflaters* ThisThreadsDeflaters() {
    static platform::ThreadExitSlot slot(DeleteDeflaters);
    auto* mine = static_cast<ThreadDeflaters*>(slot.Get());
    if (mine == nullptr) {
        mine = new (std::nothrow) ThreadDeflaters;
        // A pair the slot did not take would outlive its thread, so it is deleted at once.
        if (mine != nullptr && !slot.Set(mine)) {
            delete mine;
            mine = nullptr;
        }
    }
    return mine;
}

}  // namespace

z_stream* FreshDeflater(int windowBits) {
    ThreadDeflaters* mine = ThisThreadsDeflaters();
    if (mine == nullptr) {
        return nullptr;
    }
    return windowBits == RawWindowBits ? mine->raw.Fresh() : mine->gzip.Fresh();
}

}  // namespace mirel_rdp
