#pragma once

#include <cstddef>
#include <cstdint>

namespace mirel_rdp::bench {

// Plain descriptor I/O for the benchmark's own programs and relays, which
// use no part of the library on their pipes. Both retry on EINTR and on
// short transfers; false on end of data or an error.
bool ReadExactly(int fd, void* buffer, size_t size);
bool WriteAll(int fd, const void* bytes, size_t size);
// One read of at most `size` bytes; 0 at end of data, -1 on an error.
long ReadSome(int fd, void* buffer, size_t size);

}  // namespace mirel_rdp::bench
