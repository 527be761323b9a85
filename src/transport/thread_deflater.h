#pragma once

#include <zlib.h>

#include "transport/gzip_wrapper.h"

namespace mirel_rdp {

// The sender's deflate parameters: level 9, memory level 9, default strategy.
inline constexpr int DeflateMemoryLevel = 9;
// GzipWindowBits for one stream per message; the same window without a
// wrapper for one block of a message.
inline constexpr int RawWindowBits = -15;

// The calling thread's level-9 deflate state for `windowBits` (one of the two
// above), reset to the start of a new stream; null when none can be made.
// A level-9 state costs more to make than compressing a small message does,
// so each thread keeps one per kind, and a reset state produces exactly the
// bytes a new one would. It goes with the thread.
z_stream* FreshDeflater(int windowBits);

}  // namespace mirel_rdp
