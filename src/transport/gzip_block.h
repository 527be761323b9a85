#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/large_buffer.h"

namespace mirel_rdp {

class DeflateStates;

// NoRoom: the block would take the stream past the room it has.
enum class BlockResult { Compressed, NoRoom, OutOfMemory, InitFailed, DeflateFailed };

// Bytes [start, end) of a message, one block of its gzip stream.
struct BlockSpan {
    const uint8_t* message = nullptr;
    size_t start = 0;
    size_t end = 0;
    // The message's one block: deflated whole, as the single stream is.
    bool only = false;
    // Its deflate data carries the final block bit.
    bool last = false;
};

// What CompressBlock made of a block.
struct BlockShape {
    // Deflate made some of it smaller (always so for a message's only block).
    bool shrank = false;
    // Every piece of it was stored: its bytes are StoreBlock's, so a joiner
    // that has the message may write them again rather than keep them.
    bool stored = true;
};

// Appends the block as raw deflate at level 9, with the 32 KiB before it as
// its dictionary, ending on a byte boundary (a sync flush, or the final
// block), so that blocks join by plain concatenation; `out` never grows past
// `limit` bytes. In a message of several blocks, each piece that byte
// frequencies show deflate cannot shrink is stored instead, at the cost of a
// copy. SEND_PIPELINE.md beside this file tells where blocks come from and
// go.
BlockResult CompressBlock(const BlockSpan& span, DeflateStates& own, LargeBuffer& out, size_t limit,
                          BlockShape& shape);

// Appends the block as stored deflate blocks: the bytes CompressBlock gives a
// block of which every piece is stored.
BlockResult StoreBlock(const BlockSpan& span, LargeBuffer& out, size_t limit);

}  // namespace mirel_rdp
