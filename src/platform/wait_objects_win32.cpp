#include "platform/wait_objects.h"

#include <windows.h>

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
    // Null is no handle to Windows either, but the outcome of passing one is
    // left to the system; the shared contract is a failed wait.
    if (!first || !second) {
        return WaitFailed;
    }
    HANDLE handles[2] = {first, second};
    return MsgWaitForMultipleObjectsEx(2, handles, timeoutMs, QS_ALLINPUT,
                                       MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
}

void DispatchPendingMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

uint32_t CurrentThreadId() {
    return GetCurrentThreadId();
}

}  // namespace mirel_rdp::platform
