#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "support/host_reaping.h"

namespace mirel_rdp::test_support {

namespace {

void ReapEveryEndedChild(int) {
    const int saved = errno;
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
    return poll(&watched, 1, 0) >= 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace mirel_rdp::test_support
