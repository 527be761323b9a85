#include "platform/child_process_posix.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/retry_on_eintr_posix.h"

namespace mirel_rdp::platform {

namespace {

// P_PIDFD (Linux 5.4), which this C library's <sys/wait.h> does not name
// yet, and whose <linux/wait.h> clashes with it.
constexpr idtype_t ByPidfd = static_cast<idtype_t>(3);

// Reaps the child behind the pidfd, waiting for it when `options` has no
// WNOHANG. ECHILD: someone else reaped it, or the kernel did because the
// host ignores SIGCHLD; the pidfd then shows the end instead. EINVAL: a
// kernel before 5.4, which waits by pid only.
void ReapByPidfd(pid_t pid, int pidfd, int options) {
    siginfo_t info{};
    const int waited =
        RetryOnEintr([&] { return waitid(ByPidfd, static_cast<id_t>(pidfd), &info, WEXITED | options); });
    if (waited == 0) {
        return;
    }
    if (errno == EINVAL) {
        int status = 0;
        RetryOnEintr([&] { return waitpid(pid, &status, options); });
    } else if (errno == ECHILD && (options & WNOHANG) == 0) {
        pollfd ended = {pidfd, POLLIN, 0};
        RetryOnEintr([&] { return poll(&ended, 1, -1); });
    }
}

}  // namespace

void ReapChild(pid_t pid) {
    int status = 0;
    RetryOnEintr([&] { return waitpid(pid, &status, 0); });
}

ChildProcess::ChildProcess(pid_t child, int processFd) : pid(child), pidfd(processFd) {}

void ChildProcess::Wait() {
    if (reaped) {
        return;
    }
    if (pidfd >= 0) {
        ReapByPidfd(pid, pidfd, 0);
    } else {
        ReapChild(pid);
    }
    reaped = true;
}

// Closing a process handle never waits (as on Windows); a child that has
// already ended is reaped here so that it does not stay a zombie.
ChildProcess::~ChildProcess() {
    if (!reaped) {
        if (pidfd >= 0) {
            ReapByPidfd(pid, pidfd, WNOHANG);
        } else {
            int status = 0;
            waitpid(pid, &status, WNOHANG);
        }
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
}

}  // namespace mirel_rdp::platform
