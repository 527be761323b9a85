#include "platform/server_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/pipe_signal_posix.h"
#include "platform/retry_on_eintr_posix.h"
#include "platform/wait_objects_posix.h"

namespace mirel_rdp::platform {

struct ServerInputWrites {
    // The last write found the pipe full: the next wait watches for room.
    // Written by whichever thread writes (one at a time), read by the
    // worker's wait.
    std::atomic<bool> busy{false};
};

void ServerInputWritesDeleter::operator()(ServerInputWrites* writes) const {
    delete writes;
}

namespace {

// The client's end only: the server's end of the pipe is a description of
// its own, so the server still reads as it always did.
bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

InputWrite WriteServerInput(ProcessHandleSet& set, const void* bytes, uint32_t size, uint32_t& written,
                            uint32_t& error) {
    written = 0;
    error = 0;
    if (set.writePipe < 0) {
        error = EBADF;
        return InputWrite::Failed;
    }
    if (!set.inputWrites) {
        if (!MakeNonBlocking(set.writePipe)) {
            error = static_cast<uint32_t>(errno);
            return InputWrite::Failed;
        }
        set.inputWrites.reset(new (std::nothrow) ServerInputWrites);
        if (!set.inputWrites) {
            error = ENOMEM;
            return InputWrite::Failed;
        }
    }
    PipeSignalGuard signalGuard;
    const ssize_t put = RetryOnEintr([&] { return write(set.writePipe, bytes, size); });
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        set.inputWrites->busy = true;
        return InputWrite::Busy;
    }
    // The reader may also go while a large write is under way: the write
    // then answers the bytes it got in, with the signal pending all the same.
    if ((put < 0 && errno == EPIPE) || (put >= 0 && static_cast<uint32_t>(put) < size)) {
        signalGuard.NoteSignalMayBePending();
    }
    if (put < 0) {
        error = static_cast<uint32_t>(errno);
        return InputWrite::Failed;
    }
    set.inputWrites->busy = false;
    if (put == 0) {
        set.inputWrites->busy = true;
        return InputWrite::Busy;
    }
    written = static_cast<uint32_t>(put);
    return InputWrite::Wrote;
}

uint32_t WaitForTwoObjectsInputOrWritable(Handle first, Handle second, ProcessHandleSet* input,
                                          uint32_t timeoutMs) {
    const bool watch = input != nullptr && input->inputWrites && input->inputWrites->busy && input->writePipe >= 0;
    return WaitForObjectsOrWritable(first, second, watch ? input->writePipe : -1, timeoutMs);
}

bool WaitServerInputWritable(ProcessHandleSet& input, uint32_t timeoutMs) {
    if (!input.inputWrites || !input.inputWrites->busy || input.writePipe < 0) {
        return true;
    }
    pollfd watched{input.writePipe, POLLOUT, 0};
    return RetryOnEintr([&] { return poll(&watched, 1, static_cast<int>(timeoutMs)); }) > 0;
}

}  // namespace mirel_rdp::platform
