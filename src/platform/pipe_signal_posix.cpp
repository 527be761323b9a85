#include "platform/pipe_signal_posix.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "platform/pipe_signal.h"
#include "platform/retry_on_eintr_posix.h"

namespace mirel_rdp::platform {

namespace {

// Set once on a thread that keeps SIGPIPE blocked for its whole life; a
// signal left pending there is never delivered and goes with the thread.
thread_local bool pipeSignalBlockedForLife = false;

sigset_t PipeSignalOnly() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    return pipeSignal;
}

}  // namespace

void BlockPipeSignalForThisThread() {
    const sigset_t pipeSignal = PipeSignalOnly();
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    pipeSignalBlockedForLife = true;
}

PipeSignalGuard::PipeSignalGuard() {
    if (pipeSignalBlockedForLife) {
        return;
    }
    const sigset_t pipeSignal = PipeSignalOnly();
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    active = true;
}

PipeSignalGuard::~PipeSignalGuard() {
    if (!active) {
        return;
    }
    // A signal that was blocked before the guard is the host's to take.
    if (mayBePending && !sigismember(&previous, SIGPIPE)) {
        const sigset_t pipeSignal = PipeSignalOnly();
        const timespec noWait{0, 0};
        RetryOnEintr([&] { return sigtimedwait(&pipeSignal, nullptr, &noWait); });
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace mirel_rdp::platform
