#pragma once

namespace mirel_rdp::platform {

// Runs call(context). A C++ exception of another runtime (on Windows MSVC's,
// code 0xE06D7363) that would leave it stops here: the frames between it and
// here are unwound by their own runtime, and the answer is true. Exceptions
// of our own runtime pass through untouched; catch them inside `call`. On
// POSIX there is no other runtime and `call` runs plainly.
bool CallStoppingForeignExceptions(void (*call)(void* context), void* context);

}  // namespace mirel_rdp::platform
