#define ZLIB_CONST
#include "transport/gzip_block.h"

#include <zlib.h>

#include <algorithm>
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
// stored: level 9 would spend the most time there for the least gain. The
// chance that two of its bytes are equal is then below 2^-7.92 (99 % of 8
// bits).
constexpr double StoredBelowCollision = 1.0 / 242.19;
constexpr size_t MaxStoredLength = 65535;
constexpr size_t StoredHeaderSize = 5;

// From the piece's byte counts, the unbiased estimate of the chance that
// two of its bytes are equal: its collision entropy, which is never above
// what Huffman coding of the bytes alone could reach, so a piece that could
// shrink by more than 1 % is never taken for random. Matches that deflate
// could still find in a piece of evenly spread bytes (random bytes repeated
// within 32 KiB) are given up.
bool LooksIncompressible(const uint8_t* piece, size_t length) {
    if (length < 2) {
        return false;
    }
    // Four tables, so that runs of one byte value do not queue on one count.
    uint32_t counts[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        ++counts[0][piece[i]];
        ++counts[1][piece[i + 1]];
        ++counts[2][piece[i + 2]];
        ++counts[3][piece[i + 3]];
    }
    for (; i < length; ++i) {
        ++counts[0][piece[i]];
    }
    uint64_t squares = 0;
    for (int value = 0; value < 256; ++value) {
        const uint64_t count =
            uint64_t{counts[0][value]} + counts[1][value] + counts[2][value] + counts[3][value];
        squares += count * count;
    }
    const double pairs = static_cast<double>(length) * static_cast<double>(length - 1);
    return static_cast<double>(squares - length) / pairs < StoredBelowCollision;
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
BlockResult AppendStored(LargeBuffer& out, const uint8_t* data, size_t length, bool final, size_t limit) {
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
                           DeflateStates& own, LargeBuffer& out, size_t limit) {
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

BlockResult CompressBlock(const BlockSpan& span, DeflateStates& own, LargeBuffer& out, size_t limit,
                          BlockShape& shape) {
    try {
        if (span.only) {
            shape.shrank = true;
            shape.stored = false;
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
            shape.shrank = shape.shrank || (!stored && out.size() - before < to - from);
            shape.stored = shape.stored && stored;
            from = to;
        }
    } catch (const std::bad_alloc&) {
        return BlockResult::OutOfMemory;
    }
    return BlockResult::Compressed;
}

BlockResult StoreBlock(const BlockSpan& span, LargeBuffer& out, size_t limit) {
    try {
        // CompressBlock stores a run of stored pieces in one go, and a block
        // of which every piece is stored is one such run.
        return AppendStored(out, span.message + span.start, span.end - span.start, span.last, limit);
    } catch (const std::bad_alloc&) {
        return BlockResult::OutOfMemory;
    }
}

}  // namespace mirel_rdp
