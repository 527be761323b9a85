#pragma once

#include <cstdint>

namespace mirel_rdp::bench {

// The message shapes of the relay benchmarks, one way and both ways. Counts
// are fixed, so that a run takes the same work on any machine; they give
// rounds of a few tenths of a second here.
struct Shape {
    const char* name;
    int32_t size;
    bool compressible;
    uint32_t libraryCount;
    uint32_t rawCount;
    uint32_t zlibCount;
    // A paced round for the steady-state allocation count, where flat out
    // the receiving client's task queue would grow: count and rate.
    uint32_t pacedCount;
    uint32_t pacedRate;
};

inline constexpr Shape Shapes[] = {
    {"64 B", 64, true, 100000, 200000, 0, 20000, 20000},
    {"1,000 B", 1000, true, 100000, 200000, 0, 20000, 20000},
    {"16 KiB compressible", 16 * 1024, true, 200, 20000, 200, 0, 0},
    {"16 KiB random", 16 * 1024, false, 1000, 20000, 1000, 0, 0},
    {"1 MiB compressible", 1024 * 1024, true, 2, 500, 2, 0, 0},
    // Goes out uncompressed, since no piece of it shrinks; zlib could only
    // send it uncompressed too, so the raw relay is its limit.
    {"1 MiB random", 1024 * 1024, false, 100, 500, 0, 0, 0},
};

}  // namespace mirel_rdp::bench
