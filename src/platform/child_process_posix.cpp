#include "platform/child_process_posix.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/retry_on_eintr_posix.h"

namespace mirel_rdp::platform {

void ReapChild(pid_t pid) {
    int status = 0;
    RetryOnEintr([&] { return waitpid(pid, &status, 0); });
}

// Opened while the child cannot have been reaped yet, so the pid is still
// the child's own and not a reused one.
ChildProcess::ChildProcess(pid_t child)
    : pid(child), pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0))) {}

void ChildProcess::Wait() {
    if (reaped) {
        return;
    }
    ReapChild(pid);
    reaped = true;
}

// Closing a process handle never waits (as on Windows); a child that has
// already ended is reaped here so that it does not stay a zombie.
ChildProcess::~ChildProcess() {
    if (pidfd >= 0) {
        close(pidfd);
    }
    if (!reaped) {
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
}

}  // namespace mirel_rdp::platform
