#pragma once

#include <cstddef>

namespace mirel_rdp {

// zlib's window bits for a 2^15-byte window inside a gzip wrapper, for both
// directions of the peer transport.
inline constexpr int GzipWindowBits = 31;
// The last field of a gzip member: its uncompressed size modulo 2^32.
inline constexpr size_t GzipTrailerSize = 4;

}  // namespace mirel_rdp
