#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/child_process_posix.h"
#include "platform/process.h"
#include "platform/retry_on_eintr_posix.h"

namespace mirel_rdp::platform {

// Reader thread only, like the read end itself.
struct ServerOutputWatch {
    int pidfd = -1;
    bool processEnded = false;
    // Once the process has ended: what the pipe still held then, not yet read.
    uint32_t leftAfterEnd = 0;
    // The last read took less than it asked for, so the pipe was left empty:
    // a waiting read polls first rather than make a read that finds nothing.
    bool drained = false;
};

void ServerOutputWatchDeleter::operator()(ServerOutputWatch* watch) const {
    delete watch;
}

namespace {

// Our read end becomes non-blocking so that a read that would wait shows as
// EAGAIN; the server's write end is another open file description and keeps
// blocking. Without a pidfd the wait below watches the pipe alone, which
// ends only with the last writer, as a plain blocking read would.
ServerOutputWatch* WatchOf(ProcessHandleSet& set, int fd) {
    if (!set.outputWatch) {
        set.outputWatch.reset(new (std::nothrow) ServerOutputWatch);
        if (!set.outputWatch) {
            return nullptr;
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            set.outputWatch.reset();
            return nullptr;
        }
        if (set.process != nullptr) {
            set.outputWatch->pidfd = set.process->pidfd;
        }
    }
    return set.outputWatch.get();
}

// Waits until the pipe has data or its writers have gone, or the process has
// ended; false when the wait itself fails.
bool WaitForOutputOrEnd(int fd, ServerOutputWatch& watch) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {watch.pidfd, POLLIN, 0}};
    if (RetryOnEintr([&] { return poll(watched, 2, -1); }) < 0) {
        return false;
    }
    if (watched[1].revents != 0) {
        int held = 0;
        watch.processEnded = true;
        watch.leftAfterEnd = ioctl(fd, FIONREAD, &held) == 0 && held > 0 ? static_cast<uint32_t>(held) : 0;
    }
    return true;
}

}  // namespace

namespace {

bool Read(ProcessHandleSet& set, void* buffer, uint32_t size, uint32_t& received, bool wait) {
    received = 0;
    const int fd = set.readPipe;
    if (fd < 0) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    ServerOutputWatch* watch = WatchOf(set, fd);
    if (watch == nullptr) {
        return false;
    }
    if (wait && watch->drained && !watch->processEnded && !WaitForOutputOrEnd(fd, *watch)) {
        return false;
    }
    for (;;) {
        if (watch->processEnded) {
            if (watch->leftAfterEnd == 0) {
                return false;
            }
            size = size < watch->leftAfterEnd ? size : watch->leftAfterEnd;
        }
        const ssize_t got = RetryOnEintr([&] { return read(fd, buffer, size); });
        if (got > 0) {
            received = static_cast<uint32_t>(got);
            watch->drained = received < size;
            if (watch->processEnded) {
                watch->leftAfterEnd -= received;
            }
            return true;
        }
        // End of data is a failure, as a read of a pipe whose writer has gone
        // is on Windows; the reader would spin on it otherwise.
        if (got == 0) {
            return false;
        }
        if (errno == EAGAIN && !wait && !watch->processEnded) {
            watch->drained = true;
            return true;
        }
        if (errno != EAGAIN || watch->processEnded || !WaitForOutputOrEnd(fd, *watch)) {
            return false;
        }
    }
}

}  // namespace

bool ReadServerOutput(ProcessHandleSet& set, void* buffer, uint32_t size, uint32_t& received) {
    return Read(set, buffer, size, received, true);
}

bool ReadServerOutputNoWait(ProcessHandleSet& set, void* buffer, uint32_t size, uint32_t& received) {
    return Read(set, buffer, size, received, false);
}

}  // namespace mirel_rdp::platform
