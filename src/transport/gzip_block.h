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

// Appends the block as raw deflate at level 9, with the 32 KiB before it as
// its dictionary, ending on a byte boundary (a sync flush, or the final
// block), so that blocks join by plain concatenation; `out` never grows past
// `limit` bytes. In a message of several blocks, each piece that byte
// frequencies show deflate cannot shrink is stored instead, at the cost of a
// copy. `shrank` is set when deflate made some of the block smaller (always
// for a message's only block). SEND_PIPELINE.md beside this file tells where
// blocks come from and go.
BlockResult CompressBlock(const BlockSpan& span, DeflateStates& own, LargeBuffer& out, size_t limit,
                          bool& shrank);

}  // namespace mirel_rdp
