#pragma once

namespace mirel_rdp::platform {

// An operating-system object that the core holds but never looks into: a
// HANDLE on Windows, an object of the POSIX layer elsewhere. Null means none.
using Handle = void*;

// Closes any handle made by this layer; null is ignored.
void CloseKernelHandle(Handle handle);

}  // namespace mirel_rdp::platform
