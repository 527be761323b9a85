#define ZLIB_CONST
#include "transport/gzip_block.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "protocol/byte_order.h"
#include "transport/deflate_states.h"

namespace mirel_rdp {
namespace {

constexpr size_t DictionarySize = 32 * 1024;
// What a block of a several-block message is stored or deflated by: small
// enough that a piece mixing random bytes with text loses little when
// stored whole, large enough that its byte counts mean something.
constexpr size_t PieceSize = 4 * 1024;
// A piece whose byte frequencies promise back less than 1 % of its size is
// stored: level 9 would spend the most time there for the least gain.
constexpr double StoredAboveShare = 0.99;
constexpr size_t MaxStoredLength = 65535;
constexpr size_t StoredHeaderSize = 5;

// The order-0 entropy of the piece, what Huffman coding of its bytes alone
// could reach, with the Miller-Madow correction: counted on a few thousand
// bytes, random ones would otherwise seem to shrink. Matches that deflate
// could still find in a piece of evenly spread bytes (random bytes repeated
// within 32 KiB) are given up.
bool LooksIncompressible(const uint8_t* piece, size_t length) {
    uint32_t counts[256] = {};
    for (size_t i = 0; i < length; ++i) {
        ++counts[piece[i]];
    }
    double bits = 0;
    int seen = 0;
    for (const uint32_t count : counts) {
        if (count != 0) {
            bits += count * std::log2(static_cast<double>(length) / count);
            ++seen;
        }
    }
    bits += (seen - 1) / (2 * std::log(2.0));
    return bits > StoredAboveShare * 8.0 * static_cast<double>(length);
}

// The piece that starts at `from`: PieceSize bytes, or up to the end when
// less than another whole piece would be left.
size_t PieceEnd(size_t from, size_t end) {
    return end - from < 2 * PieceSize ? end : from + PieceSize;
}

// Where the run of pieces of one kind that begins at `from` ends.
size_t RunEnd(const uint8_t* input, size_t from, size_t end, bool stored) {
    size_t at = PieceEnd(from, end);
    while (at < end && LooksIncompressible(input + at, PieceEnd(at, end) - at) == stored) {
        at = PieceEnd(at, end);
    }
    return at;
}

// `limit`: the most bytes `out` may hold.
BlockResult AppendStored(std::vector<uint8_t>& out, const uint8_t* data, size_t length, bool final,
                         size_t limit) {
    const size_t chunks = std::max<size_t>((length + MaxStoredLength - 1) / MaxStoredLength, 1);
    if (out.size() + length + chunks * StoredHeaderSize > limit) {
        return BlockResult::NoRoom;
    }
    do {
        const size_t chunk = std::min(length, MaxStoredLength);
        length -= chunk;
        // Block type 0 with the final bit; the block starts on a byte
        // boundary, so its header bits take one byte.
        uint8_t header[StoredHeaderSize] = {static_cast<uint8_t>(final && length == 0 ? 1 : 0)};
        wire::WriteU16(header + 1, static_cast<uint16_t>(chunk));
        wire::WriteU16(header + 3, static_cast<uint16_t>(~chunk));
        out.insert(out.end(), header, header + StoredHeaderSize);
        out.insert(out.end(), data, data + chunk);
        data += chunk;
    } while (length > 0);
    return BlockResult::Compressed;
}

// Input [start, start + length) at level 9, with the 32 KiB before it as its
// dictionary (what the single stream's window holds there), ending with a
// sync flush, or with the final block bit.
BlockResult AppendDeflated(const uint8_t* message, size_t start, size_t length, bool final,
                           DeflateStates& own, std::vector<uint8_t>& out, size_t limit) {
    z_stream* stream = own.FreshRaw();
    if (stream == nullptr) {
        return BlockResult::InitFailed;
    }
    const size_t dictionary = std::min(start, DictionarySize);
    if (dictionary > 0 &&
        deflateSetDictionary(stream, message + start - dictionary, static_cast<uInt>(dictionary)) != Z_OK) {
        return BlockResult::DeflateFailed;
    }
    const size_t at = out.size();
    if (at >= limit) {
        return BlockResult::NoRoom;
    }
    // The sync flush marker and final bits come on top of the bound.
    const size_t wanted = deflateBound(stream, static_cast<uLong>(length)) + 16;
    const bool limited = limit - at < wanted;
    out.resize(at + (limited ? limit - at : wanted));
    stream->next_in = message + start;
    stream->avail_in = static_cast<uInt>(length);
    stream->next_out = out.data() + at;
    stream->avail_out = static_cast<uInt>(out.size() - at);
    const int result = deflate(stream, final ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete = final ? result == Z_STREAM_END : result == Z_OK && stream->avail_out > 0;
    if (!complete || stream->avail_in != 0) {
        return limited && stream->avail_out == 0 ? BlockResult::NoRoom : BlockResult::DeflateFailed;
    }
    out.resize(at + stream->total_out);
    return BlockResult::Compressed;
}

}  // namespace

BlockResult CompressBlock(const BlockSpan& span, DeflateStates& own, std::vector<uint8_t>& out, size_t limit,
                          bool& shrank) {
    try {
        if (span.only) {
            shrank = true;
            return AppendDeflated(span.message, span.start, span.end - span.start, span.last, own, out,
                                  limit);
        }
        for (size_t from = span.start; from < span.end;) {
            const bool stored = LooksIncompressible(span.message + from, PieceEnd(from, span.end) - from);
            const size_t to = RunEnd(span.message, from, span.end, stored);
            const bool final = span.last && to == span.end;
            const size_t before = out.size();
            const BlockResult result =
                stored ? AppendStored(out, span.message + from, to - from, final, limit)
                       : AppendDeflated(span.message, from, to - from, final, own, out, limit);
            if (result != BlockResult::Compressed) {
                return result;
            }
            shrank = shrank || (!stored && out.size() - before < to - from);
            from = to;
        }
    } catch (const std::bad_alloc&) {
        return BlockResult::OutOfMemory;
    }
    return BlockResult::Compressed;
}

}  // namespace mirel_rdp
