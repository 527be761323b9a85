#include "platform/wait_objects_win32.h"

#include <windows.h>

#include "platform/server_input.h"
#include "platform/wait_objects.h"

namespace mirel_rdp::platform {

static_assert(WaitIoCompletion == WAIT_IO_COMPLETION && WaitTimeout == WAIT_TIMEOUT &&
              WaitFailed == WAIT_FAILED && WaitObject0 == WAIT_OBJECT_0);

Handle CreateTaskSemaphore() {
    return CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
}

Handle CreateAutoResetEvent() {
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void ReleaseSemaphoreCount(Handle semaphore) {
    ReleaseSemaphore(semaphore, 1, nullptr);
}

void SignalEvent(Handle event) {
    SetEvent(event);
}

void ResetSignal(Handle event) {
    ResetEvent(event);
}

uint32_t WaitForTwoObjectsOrInput(Handle first, Handle second, uint32_t timeoutMs) {
    return WaitForObjectsOrWritable(first, second, nullptr, timeoutMs);
}

uint32_t WaitForObjectsOrWritable(Handle first, Handle second, Handle writable, uint32_t timeoutMs) {
    // Null is no handle to Windows either, but the outcome of passing one is
    // left to the system; the shared contract is a failed wait.
    if (!first || !second) {
        return WaitFailed;
    }
    HANDLE handles[3] = {first, second, writable};
    const DWORD count = writable ? 3 : 2;
    const DWORD result = MsgWaitForMultipleObjectsEx(count, handles, timeoutMs, QS_ALLINPUT,
                                                     MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    // The system numbers the message queue after the last handle; the seam
    // keeps it at 2 whether or not a write is watched.
    if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) {
        return result;
    }
    if (result == WAIT_OBJECT_0 + count) {
        return WaitObject0 + 2;
    }
    if (writable && result == WAIT_OBJECT_0 + 2) {
        return WaitInputWritable;
    }
    if (result == WAIT_IO_COMPLETION || result == WAIT_TIMEOUT) {
        return result;
    }
    return WaitFailed;
}

void DispatchPendingMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A peek is the documented way to make the queue; nothing is removed.
void MakeMessageQueueForThisThread() {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

uint32_t CurrentThreadId() {
    return GetCurrentThreadId();
}

}  // namespace mirel_rdp::platform
