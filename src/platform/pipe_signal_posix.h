#pragma once

#include <signal.h>

namespace mirel_rdp::platform {

// Keeps a failed pipe write from raising SIGPIPE on the calling thread,
// which would end the host, without touching the process-wide handling of
// the signal: for the scope's life the signal is blocked on this thread, and
// one that a write left pending is taken before it is unblocked. Does
// nothing on a thread that blocks the signal for its whole life.
class PipeSignalGuard {
public:
    PipeSignalGuard();
    ~PipeSignalGuard();
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

    // After a write that failed with EPIPE or wrote less than asked (the
    // reader may go during a large write): a signal may be pending.
    void NoteSignalMayBePending() { mayBePending = true; }

private:
    bool active = false;
    bool mayBePending = false;
    sigset_t previous;
};

}  // namespace mirel_rdp::platform
