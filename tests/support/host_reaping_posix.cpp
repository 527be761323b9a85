/*
 * Sets how this process reaps its children and watches a pipe for the end of its writers, using
 * poll to tell a quiet pipe from an abandoned one.
 */
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "support/host_reaping.h"

namespace mirel_rdp::test_support {

namespace {

void ReapEveryEndedChild(int) {
    // waitpid sets errno to ECHILD once no child is left, which the interrupted code must not see.
    const int saved = errno;
    // Pending SIGCHLDs merge, so one signal may stand for several ended children.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

}  // namespace

bool HostCanReapChildren() {
    return true;
}

bool ReapChildrenAsAHostDoes(HostReaping reaping) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (reaping == HostReaping::IgnoresSigchld) {
        action.sa_handler = SIG_IGN;
    } else {
        action.sa_handler = ReapEveryEndedChild;
        action.sa_flags = SA_RESTART;
    }
    return sigaction(SIGCHLD, &action, nullptr) == 0;
}

bool PipeStillHasAWriter(platform::PipeHandle readEnd) {
    pollfd watched = {readEnd, POLLIN, 0};
    // With a zero timeout, an empty pipe that has a writer reports no events; without one it
    // reports POLLHUP.
    return poll(&watched, 1, 0) >= 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void WaitForPipeWritersToGo(platform::PipeHandle readEnd) {
    for (;;) {
        pollfd watched = {readEnd, POLLIN, 0};
        if (poll(&watched, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        char dropped[256];
        // The read end may be non-blocking: nothing to read yet is EAGAIN.
        const ssize_t got = read(readEnd, dropped, sizeof dropped);
        // A read of 0 is end of file: the last writer has gone.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return;
        }
    }
}

}  // namespace mirel_rdp::test_support
