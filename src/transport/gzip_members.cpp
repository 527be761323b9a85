#define ZLIB_CONST
#include "transport/gzip_members.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "client/log.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "transport/gzip_wrapper.h"

namespace mirel_rdp {
namespace {

// Deflate codes at most 258 bytes in two bits, so no stream inflates to more
// than 1032 times its own size, however many members it has.
constexpr uint64_t MaxInflateRatio = 1032;
// The smallest step when the output outgrows the last member's size, so
// that a run of small members does not reallocate for each one.
constexpr size_t MinGrowth = 64 * 1024;

// One inflate state for one stream, ended on every way out.
class GzipInflater {
public:
    GzipInflater() { std::memset(&stream, 0, sizeof stream); }
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;
    ~GzipInflater() {
        if (ready) {
            inflateEnd(&stream);
        }
    }

    bool Init() {
        ready = inflateInit2(&stream, GzipWindowBits) == Z_OK;
        return ready;
    }

    z_stream stream;

private:
    bool ready = false;
};

// Makes room for more output, at most `limit` bytes in all; false after a
// log line when there can be no more.
bool Grow(LargeBuffer& message, size_t limit, int result, size_t produced, uint32_t isize) {
    if (message.size() >= limit) {
        if (limit == static_cast<size_t>(MaxMessageLength)) {
            LogPrintf("[MirelRdpClient] uncompress, members larger than %x\n", MaxMessageLength);
        } else {
            // More than the stream could encode: only a damaged stream asks.
            LogPrintf("[MirelRdpClient] uncompress, inflate error %d, %d of %d\n", result,
                      static_cast<int32_t>(produced), static_cast<int32_t>(isize));
        }
        return false;
    }
    try {
        message.resize(std::min(limit, message.size() + std::max(message.size(), MinGrowth)));
    } catch (const std::bad_alloc&) {
        LogPrintf("[MirelRdpClient] uncompress, out of memory %x\n", isize);
        return false;
    }
    return true;
}

}  // namespace

bool InflateGzipMembers(const LargeBuffer& stream, LargeBuffer& message) {
    if (stream.size() < GzipTrailerSize) {
        LogPrintf("[MirelRdpClient] uncompress, stream too short %d\n", static_cast<int32_t>(stream.size()));
        return false;
    }
    // The last member's size: the whole message's in the usual one-member
    // stream.
    const uint32_t isize = wire::ReadU32(stream.data() + stream.size() - GzipTrailerSize);
    if (isize > static_cast<uint32_t>(MaxMessageLength)) {
        LogPrintf("[MirelRdpClient] uncompress, size too large %x\n", isize);
        return false;
    }
    // A short stream that claims a large size costs no more memory than its
    // own bytes could fill.
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(
        static_cast<uint64_t>(MaxMessageLength), MaxInflateRatio * static_cast<uint64_t>(stream.size())));
    try {
        // Room for exactly one member of the trailer's size at first, so a
        // one-member stream costs one allocation; inflate refuses a null
        // output pointer, which an empty vector has.
        message.resize(std::max<size_t>(std::min<size_t>(isize, limit), 1));
    } catch (const std::bad_alloc&) {
        LogPrintf("[MirelRdpClient] uncompress, out of memory %x\n", isize);
        return false;
    }

    GzipInflater inflater;
    if (!inflater.Init()) {
        LogPrintf("[MirelRdpClient]  init deflate error\n");
        return false;
    }
    z_stream& z = inflater.stream;
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    size_t produced = 0;
    for (;;) {
        z.next_out = message.data() + produced;
        z.avail_out = static_cast<uInt>(message.size() - produced);
        // zlib checks each member's CRC and size against its trailer.
        const int result = inflate(&z, Z_FINISH);
        produced = static_cast<size_t>(z.next_out - message.data());
        if (result == Z_STREAM_END) {
            if (z.avail_in == 0) {
                break;
            }
            // Another member follows; bytes that are not a gzip header fail
            // the next call's header check.
            inflateReset(&z);
            continue;
        }
        // Output room is the only thing more calls can fix; a stream that
        // ends inside a member stops with room left over.
        const bool outputFull = (result == Z_OK || result == Z_BUF_ERROR) && z.avail_out == 0;
        if (!outputFull) {
            LogPrintf("[MirelRdpClient] uncompress, inflate error %d, %d of %d\n", result,
                      static_cast<int32_t>(produced), static_cast<int32_t>(isize));
            return false;
        }
        if (!Grow(message, limit, result, produced, isize)) {
            return false;
        }
    }
    message.resize(produced);
    return true;
}

}  // namespace mirel_rdp
