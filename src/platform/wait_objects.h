#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace mirel_rdp::platform {

// Counting semaphore: no security attributes, initial count 0, maximum
// 0x7FFFFFFF, no name. Null when it cannot be made.
Handle CreateTaskSemaphore();
// Event: no security attributes, auto-reset, not signalled, no name.
Handle CreateAutoResetEvent();

// Adds one count and wakes one waiter; the outcome is not reported.
void ReleaseSemaphoreCount(Handle semaphore);
// A signalled auto-reset event stays signalled until one wait takes it.
void SignalEvent(Handle event);
void ResetSignal(Handle event);

inline constexpr uint32_t WaitObject0 = 0;
inline constexpr uint32_t WaitIoCompletion = 0xC0;
inline constexpr uint32_t WaitTimeout = 0x102;
inline constexpr uint32_t WaitFailed = 0xFFFFFFFF;

// One wait of the calling thread for the first of: `first` signalled
// (result 0), `second` signalled (1), input in the calling thread's message
// queue (2, also input that an earlier peek has seen but not removed),
// asynchronous calls queued to the thread (they run inside the wait; result
// WaitIoCompletion), or the timeout (WaitTimeout). When several are ready the
// lowest index wins. Taking a semaphore count or an auto-reset event's signal
// is part of the wait. A wait on a null handle fails at once (WaitFailed).
uint32_t WaitForTwoObjectsOrInput(Handle first, Handle second, uint32_t timeoutMs);

// Removes every pending message of the calling thread (its windows and the
// thread itself), translates it and dispatches it to its handler.
void DispatchPendingMessages();

// Gives the calling thread its message queue now, so that messages posted
// to it by thread id are kept before its first wait (Windows makes the queue
// only at a thread's first call to the window system).
void MakeMessageQueueForThisThread();

// The id of the calling thread; never 0.
uint32_t CurrentThreadId();

}  // namespace mirel_rdp::platform
