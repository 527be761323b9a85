/*
 * Keeps one raw deflate stream and a learnt gzip header for reuse. FreshRaw resets or rebuilds the
 * stream, Bound makes one only if there is none, and GzipHeader uses a temporary stream of its
 * own. ZLIB_CONST has to be defined before zlib.h comes in through the header.
 */
#define ZLIB_CONST
#include "transport/deflate_states.h"

#include <algorithm>

#include "transport/gzip_wrapper.h"

namespace mirel_rdp {

DeflateStates::~DeflateStates() {
    if (rawReady) {
        deflateEnd(&raw);
    }
}

z_stream* DeflateStates::FreshRaw() {
    if (rawReady && deflateReset(&raw) == Z_OK) {
        return &raw;
    }
    if (rawReady) {
        // The reset failed: the old state is released before raw is overwritten below, or its
        // memory would leak.
        deflateEnd(&raw);
        rawReady = false;
    }
    raw = z_stream{};
    if (deflateInit2(&raw, Z_BEST_COMPRESSION, Z_DEFLATED, RawWindowBits, DeflateMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return nullptr;
    }
    rawReady = true;
    return &raw;
}

size_t DeflateStates::Bound(size_t length) {
    if (!rawReady && FreshRaw() == nullptr) {
        return 0;
    }
    return deflateBound(&raw, static_cast<uLong>(length));
}

bool DeflateStates::GzipHeader(std::array<uint8_t, GzipHeaderSize>& out) {
    if (!headerKnown) {
        z_stream gzip{};
        if (deflateInit2(&gzip, Z_BEST_COMPRESSION, Z_DEFLATED, GzipWindowBits, DeflateMemoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
        uint8_t empty[64];
        gzip.next_in = empty;
        gzip.avail_in = 0;
        gzip.next_out = empty;
        // An empty gzip stream takes 20 bytes (10 header, 2 block, 8 trailer), so one deflate call
        // finishes within these 64.
        gzip.avail_out = sizeof empty;
        const bool ended = deflate(&gzip, Z_FINISH) == Z_STREAM_END && gzip.total_out >= GzipHeaderSize;
        deflateEnd(&gzip);
        if (!ended) {
            return false;
        }
        std::copy(empty, empty + GzipHeaderSize, header.begin());
        headerKnown = true;
    }
    out = header;
    return true;
}

}  // namespace mirel_rdp
