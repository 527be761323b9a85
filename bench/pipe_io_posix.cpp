/*
 * Implements the single transfers on POSIX read and write, so callers see either a byte count or
 * -1.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "pipe_io.h"

namespace mirel_rdp::bench {

long ReadSome(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        // A signal came before any byte moved, so the repeated call neither loses nor doubles
        // data.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(got);
    }
}

long WriteSome(int fd, const void* bytes, size_t size) {
    for (;;) {
        const ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(put);
    }
}

void CloseDescriptor(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void KeepRunningOnBrokenPipes() {
    // The write then returns -1 with EPIPE.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace mirel_rdp::bench
