#pragma once

#include <cstddef>
#include <cstdint>

namespace mirel_rdp::bench {

// Plain descriptor I/O for the benchmark's own programs and relays, which
// use no part of the library on their pipes. A descriptor is a C runtime
// one on both platforms: 0 and 1 in the programs, the relay's ends of a
// SpawnedChild's pipes. On Windows its system handle is read and written
// directly, so the runtime's text mode never rewrites a byte.
//
// Both retry on interruptions and short transfers; false on end of data or
// an error.
bool ReadExactly(int fd, void* buffer, size_t size);
bool WriteAll(int fd, const void* bytes, size_t size);
// One read of at most `size` bytes; 0 at end of data, -1 on an error.
long ReadSome(int fd, void* buffer, size_t size);
// One write of at most `size` bytes (size above 0); what it wrote, or -1 on
// an error, a reader that has gone included.
long WriteSome(int fd, const void* bytes, size_t size);

// Closes `fd` unless it is -1, and sets it to -1.
void CloseDescriptor(int& fd);

// A write to a pipe whose reader has gone must fail, not end the process.
void KeepRunningOnBrokenPipes();

}  // namespace mirel_rdp::bench
