#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirel_rdp {

// The sender's deflate parameters: level 9, memory level 9, default strategy,
// a 2^15-byte window without a wrapper; the gzip member around the blocks is
// written by hand.
inline constexpr int DeflateMemoryLevel = 9;
inline constexpr int RawWindowBits = -15;
inline constexpr size_t GzipHeaderSize = 10;

// The deflate state of one compressing thread, kept for as long as the
// thread compresses: a pool thread holds its own for its life, a client holds
// one for its reader. A level-9 state costs more to make than compressing a
// small message does, and a reset state produces exactly the bytes a new one
// would. One thread at a time; SEND_PIPELINE.md beside this file says which.
class DeflateStates {
public:
    DeflateStates() = default;
    DeflateStates(const DeflateStates&) = delete;
    DeflateStates& operator=(const DeflateStates&) = delete;
    ~DeflateStates();

    // The raw level-9 state reset to the start of a stream, made on first
    // use; null when none can be made.
    z_stream* FreshRaw();
    // The most raw deflate can write for `length` bytes, as zlib bounds it
    // for these parameters; 0 when no state can be made.
    size_t Bound(size_t length);
    // zlib's own gzip header for the sender's parameters (its level flag and
    // operating-system byte included), learnt once from an empty stream;
    // false when no state can be made for it.
    bool GzipHeader(std::array<uint8_t, GzipHeaderSize>& header);

private:
    z_stream raw{};
    bool rawReady = false;
    std::array<uint8_t, GzipHeaderSize> header{};
    bool headerKnown = false;
};

}  // namespace mirel_rdp
