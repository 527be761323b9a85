#pragma once

#include <cstdint>

#include "platform/handle.h"
#include "platform/process.h"

namespace mirel_rdp::platform {

// Writing to a server process's input without ever blocking the writer: the
// worker writes what the pipe takes now and waits for room beside its other
// wake-ups, so that a stop reaches it however little the server reads.

enum class InputWrite {
    // `written` (more than 0) bytes from the start of `bytes` are in the pipe.
    Wrote,
    // The pipe takes nothing now. Wait for WaitInputWritable (or any other
    // wake-up), then call again with the same `bytes` and `size`: until that
    // call answers Wrote or Failed, or until the set's CloseWritePipe, the
    // bytes must stay valid and unchanged (Windows holds them in a write in
    // flight).
    Busy,
    // The server process's input is gone (its reader ended or the pipe was
    // closed); `error` holds the system's code.
    Failed,
};

// One thread at a time per set (the caller serialises them). Takes at most
// `size` bytes from the start of `bytes`, possibly fewer (Windows at most
// 1 MiB a call). Never blocks and never raises a signal.
InputWrite WriteServerInput(ProcessHandleSet& set, const void* bytes, uint32_t size, uint32_t& written,
                            uint32_t& error);

// Whether a thread other than the worker may write to a server's input
// (one thread at a time still): a write that cannot complete at once must
// stay valid until the worker finishes it. A POSIX write never stays; a
// Windows write that the pipe cannot take at once stays in flight, and the
// system ends pending writes with the thread that started them, which for a
// host's thread may be any time.
#ifdef _WIN32
inline constexpr bool InputWritableFromAnyThread = false;
#else
inline constexpr bool InputWritableFromAnyThread = true;
#endif

// One wait of the calling thread, as WaitForTwoObjectsOrInput, that also
// ends with WaitInputWritable once `input` can take bytes again after a Busy
// write (or its reader has gone). `input` null, or no Busy write pending:
// exactly WaitForTwoObjectsOrInput. When several are ready: first, second,
// then WaitInputWritable, then the thread's messages.
uint32_t WaitForTwoObjectsInputOrWritable(Handle first, Handle second, ProcessHandleSet* input,
                                          uint32_t timeoutMs);

inline constexpr uint32_t WaitInputWritable = 3;

// Waits up to `timeoutMs` for `input` to take bytes again after a Busy
// write; true at once when no Busy write is pending. The worker, while it
// hands the server the rest of its input before a stop.
bool WaitServerInputWritable(ProcessHandleSet& input, uint32_t timeoutMs);

}  // namespace mirel_rdp::platform
