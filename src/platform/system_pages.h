#pragma once

#include <cstddef>

namespace mirel_rdp::platform {

// Whole pages of memory taken straight from the system as a mapping of their
// own (mmap on POSIX, VirtualAlloc on Windows), read-write and zero-filled,
// and given back to the system when unmapped: the C library's heap never
// sees them. Null when the system refuses, with `error` its errno (POSIX) or
// GetLastError (Windows) value.
void* MapSystemPages(size_t bytes, unsigned long& error) noexcept;

// Gives back a mapping that MapSystemPages made of `bytes` bytes, whole.
void UnmapSystemPages(void* pages, size_t bytes) noexcept;

}  // namespace mirel_rdp::platform
