#include <windows.h>

#include <atomic>
#include <new>

#include "platform/server_input.h"
#include "platform/wait_objects_win32.h"

namespace mirel_rdp::platform {

// The client's end of the input is a named pipe opened for overlapped I/O
// (an anonymous pipe has none): a write that the pipe cannot take at once
// stays in flight, holding the caller's bytes, while the worker waits.
struct ServerInputWrites {
    // The pipe the writes go to; the set closes it only after this state.
    HANDLE pipe = nullptr;
    // Manual-reset: signalled once the write in flight has completed, and
    // until the next write starts.
    HANDLE completed = nullptr;
    OVERLAPPED overlapped{};
    // Written by whichever thread writes (one at a time), read by the
    // worker's wait.
    std::atomic<bool> inFlight{false};
};

// The system reads the bytes of a write in flight until it completes, so
// it is ended, and its end waited for, before the caller may free them.
void ServerInputWritesDeleter::operator()(ServerInputWrites* writes) const {
    if (writes->inFlight) {
        CancelIoEx(writes->pipe, &writes->overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(writes->pipe, &writes->overlapped, &ignored, TRUE);
    }
    if (writes->completed) {
        CloseHandle(writes->completed);
    }
    delete writes;
}

namespace {

// One write asks for no more, so that a huge message is taken in pieces and
// each piece's completion is a wake-up of the worker.
constexpr uint32_t MaxWrite = 1u << 20;

ServerInputWrites* WritesOf(ProcessHandleSet& set, uint32_t& error) {
    if (set.inputWrites) {
        return set.inputWrites.get();
    }
    HANDLE completed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (completed == nullptr) {
        error = GetLastError();
        return nullptr;
    }
    set.inputWrites.reset(new (std::nothrow) ServerInputWrites);
    if (!set.inputWrites) {
        CloseHandle(completed);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    set.inputWrites->pipe = set.writePipe;
    set.inputWrites->completed = completed;
    return set.inputWrites.get();
}

// The write in flight has ended one way or the other; its bytes are free.
InputWrite Finish(ServerInputWrites& writes, uint32_t& written, uint32_t& error) {
    DWORD count = 0;
    if (!GetOverlappedResult(writes.pipe, &writes.overlapped, &count, FALSE)) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_IO_INCOMPLETE) {
            return InputWrite::Busy;
        }
        writes.inFlight = false;
        error = failure;
        return InputWrite::Failed;
    }
    writes.inFlight = false;
    written = count;
    return InputWrite::Wrote;
}

}  // namespace

InputWrite WriteServerInput(ProcessHandleSet& set, const void* bytes, uint32_t size, uint32_t& written,
                            uint32_t& error) {
    written = 0;
    error = 0;
    if (set.writePipe == nullptr) {
        error = ERROR_INVALID_HANDLE;
        return InputWrite::Failed;
    }
    ServerInputWrites* writes = WritesOf(set, error);
    if (writes == nullptr) {
        return InputWrite::Failed;
    }
    // The caller repeats the bytes of a Busy write: they are in flight already.
    if (writes->inFlight) {
        return Finish(*writes, written, error);
    }
    writes->overlapped = OVERLAPPED{};
    writes->overlapped.hEvent = writes->completed;
    const DWORD ask = size < MaxWrite ? size : MaxWrite;
    // No count here: for an overlapped handle only GetOverlappedResult's is
    // reliable.
    if (WriteFile(writes->pipe, bytes, ask, nullptr, &writes->overlapped)) {
        writes->inFlight = true;
        return Finish(*writes, written, error);
    }
    const DWORD failure = GetLastError();
    if (failure == ERROR_IO_PENDING) {
        writes->inFlight = true;
        return InputWrite::Busy;
    }
    error = failure;
    return InputWrite::Failed;
}

uint32_t WaitForTwoObjectsInputOrWritable(Handle first, Handle second, ProcessHandleSet* input,
                                          uint32_t timeoutMs) {
    const bool watch = input != nullptr && input->inputWrites && input->inputWrites->inFlight;
    return WaitForObjectsOrWritable(first, second, watch ? input->inputWrites->completed : nullptr,
                                    timeoutMs);
}

bool WaitServerInputWritable(ProcessHandleSet& input, uint32_t timeoutMs) {
    if (!input.inputWrites || !input.inputWrites->inFlight) {
        return true;
    }
    return WaitForSingleObject(input.inputWrites->completed, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace mirel_rdp::platform
