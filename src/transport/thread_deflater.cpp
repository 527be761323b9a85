#define ZLIB_CONST
#include "transport/thread_deflater.h"

#include <cstring>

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
        if (ready) {
            deflateEnd(&stream);
            ready = false;
        }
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
    bool ready = false;
};

}  // namespace

// Each compressing thread's own: the reader thread, a host thread, or a
// thread of the compression pool.
z_stream* FreshDeflater(int windowBits) {
    if (windowBits == RawWindowBits) {
        thread_local ThreadDeflater raw(RawWindowBits);
        return raw.Fresh();
    }
    thread_local ThreadDeflater gzip(GzipWindowBits);
    return gzip.Fresh();
}

}  // namespace mirel_rdp
