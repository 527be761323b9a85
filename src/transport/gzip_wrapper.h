#pragma once

#include <cstddef>

namespace mirel_rdp {

// zlib's window bits for a 2^15-byte window inside a gzip wrapper, for both
// directions of the peer transport.
inline constexpr int GzipWindowBits = 31;
// The last field of a gzip member: its uncompressed size modulo 2^32.
inline constexpr size_t GzipTrailerSize = 4;
// Room for the gzip header, trailer and block overhead of a stream that is
// worth sending, on top of the message's length; a stream that needs more is
// sent as the message itself.
inline constexpr size_t CompressionRoom = 64;

}  // namespace mirel_rdp
