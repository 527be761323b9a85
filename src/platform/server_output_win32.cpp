#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/process.h"
#include "platform/process_exit.h"

namespace mirel_rdp::platform {

// An anonymous pipe has no overlapped reads, and a child of the server that
// inherited its output keeps a synchronous ReadFile waiting after the server
// has ended. So a pool thread waits for the process instead and, once it has
// ended, cancels the reader's pending ReadFile; the reader then takes what
// the pipe holds and reports the end.
struct ServerOutputWatch {
    // The reader thread and the pool thread that sees the process end.
    std::mutex lock;
    std::condition_variable readerLeftRead;
    bool processEnded = false;  // under lock
    bool readerInRead = false;  // under lock
    // Written by the reader thread before the wait is registered; then read
    // by the pool thread, and by the releasing thread once the reader is gone.
    HANDLE readerThread = nullptr;
    HANDLE endWait = nullptr;
    // Reader thread only: once the process has ended, what the pipe still
    // held then, not yet read.
    bool leftMeasured = false;
    uint32_t leftAfterEnd = 0;
};

void ServerOutputWatchDeleter::operator()(ServerOutputWatch* watch) const {
    // Waits for a callback that is still running, so none outlives the
    // watch; while the process exits no pool thread is left to finish one,
    // and the watch is left to the exit.
    if (ProcessIsExiting()) {
        return;
    }
    if (watch->endWait) {
        UnregisterWaitEx(watch->endWait, INVALID_HANDLE_VALUE);
    }
    if (watch->readerThread) {
        CloseHandle(watch->readerThread);
    }
    delete watch;
}

namespace {

constexpr std::chrono::milliseconds CancelRetry{10};

// On a pool thread, once the process has ended. A cancel reaches only a
// ReadFile already under way; one that comes between the reader's mark and
// its call is lost, so it is repeated until the reader has left its read.
// The mark is set and cleared under the lock, and the cancel is made under
// it too, so no other I/O of the reader thread (an observer call) is hit.
VOID CALLBACK OnProcessEnded(PVOID context, BOOLEAN) {
    auto* watch = static_cast<ServerOutputWatch*>(context);
    std::unique_lock<std::mutex> guard(watch->lock);
    watch->processEnded = true;
    while (watch->readerInRead) {
        CancelSynchronousIo(watch->readerThread);
        watch->readerLeftRead.wait_for(guard, CancelRetry);
    }
}

ServerOutputWatch* WatchOf(ProcessHandleSet& set) {
    if (!set.outputWatch) {
        set.outputWatch.reset(new (std::nothrow) ServerOutputWatch);
    }
    ServerOutputWatch* watch = set.outputWatch.get();
    if (watch == nullptr || watch->endWait) {
        return watch;
    }
    const HANDLE self = GetCurrentProcess();
    if (!watch->readerThread && !DuplicateHandle(self, GetCurrentThread(), self, &watch->readerThread, 0,
                                                 FALSE, DUPLICATE_SAME_ACCESS)) {
        watch->readerThread = nullptr;
        return nullptr;
    }
    if (!RegisterWaitForSingleObject(&watch->endWait, set.process, OnProcessEnded, watch, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
        watch->endWait = nullptr;
        return nullptr;
    }
    return watch;
}

// After the process has ended: never waits, as every byte asked for is
// already in the pipe.
bool ReadWhatIsLeft(ServerOutputWatch& watch, HANDLE pipe, void* buffer, uint32_t size, uint32_t& received) {
    if (!watch.leftMeasured) {
        DWORD held = 0;
        watch.leftAfterEnd = PeekNamedPipe(pipe, nullptr, 0, nullptr, &held, nullptr) ? held : 0;
        watch.leftMeasured = true;
    }
    if (watch.leftAfterEnd == 0) {
        return false;
    }
    DWORD count = 0;
    if (!ReadFile(pipe, buffer, size < watch.leftAfterEnd ? size : watch.leftAfterEnd, &count, nullptr)) {
        return false;
    }
    received = count;
    watch.leftAfterEnd -= count;
    return true;
}

}  // namespace

bool ReadServerOutput(ProcessHandleSet& set, void* buffer, uint32_t size, uint32_t& received) {
    received = 0;
    // A read of nothing would wait for data on some systems; it has nothing
    // to wait for, as on POSIX.
    if (size == 0) {
        return true;
    }
    ServerOutputWatch* watch = WatchOf(set);
    if (watch == nullptr) {
        return false;
    }
    for (;;) {
        bool ended = false;
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            ended = watch->processEnded;
            watch->readerInRead = !ended;
        }
        if (ended) {
            return ReadWhatIsLeft(*watch, set.readPipe, buffer, size, received);
        }
        DWORD count = 0;
        const BOOL ok = ReadFile(set.readPipe, buffer, size, &count, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            watch->readerInRead = false;
        }
        watch->readerLeftRead.notify_all();
        if (ok) {
            received = count;
            return true;
        }
        // Cancelled because the process has ended: the next pass drains.
        if (error != ERROR_OPERATION_ABORTED) {
            return false;
        }
    }
}

bool ReadServerOutputNoWait(ProcessHandleSet& set, void* buffer, uint32_t size, uint32_t& received) {
    received = 0;
    ServerOutputWatch* watch = WatchOf(set);
    if (watch == nullptr) {
        return false;
    }
    bool ended = false;
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        ended = watch->processEnded;
    }
    if (ended) {
        return ReadWhatIsLeft(*watch, set.readPipe, buffer, size, received);
    }
    DWORD held = 0;
    if (!PeekNamedPipe(set.readPipe, nullptr, 0, nullptr, &held, nullptr)) {
        return false;
    }
    if (held == 0 || size == 0) {
        return true;
    }
    // What the pipe holds is read without waiting, so no cancel is needed.
    DWORD count = 0;
    if (!ReadFile(set.readPipe, buffer, size < held ? size : held, &count, nullptr)) {
        return false;
    }
    received = count;
    return true;
}

}  // namespace mirel_rdp::platform
