/*
 * Makes close-on-exec pipes whose ends are owned by OwnedFd, which closes the old descriptor
 * before it takes a new one.
 */
#include "platform/owned_pipe_posix.h"

#include <fcntl.h>
#include <unistd.h>

namespace mirel_rdp::platform {

void OwnedFd::Reset(int descriptor) {
    if (fd >= 0) {
        close(fd);
    }
    fd = descriptor;
}

// The child's ends are put in place by dup2, which clears close-on-exec.
const char* MakePipe(OwnedFd& readEnd, OwnedFd& writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return "pipe2";
    }
    readEnd.Reset(ends[0]);
    writeEnd.Reset(ends[1]);
    for (OwnedFd* end : {&readEnd, &writeEnd}) {
        // If the host has closed descriptor 0, pipe2 can hand it out; the duplicate is 3 or
        // higher, and Reset closes the low one.
        if (end->fd <= STDERR_FILENO) {
            const int moved = fcntl(end->fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved < 0) {
                return "fcntl F_DUPFD_CLOEXEC";
            }
            end->Reset(moved);
        }
    }
    return nullptr;
}

}  // namespace mirel_rdp::platform
