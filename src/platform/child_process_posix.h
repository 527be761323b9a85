#pragma once

#include <sys/types.h>

namespace mirel_rdp::platform {

// Waits, without a time limit, for a child of ours to end, and reaps it.
void ReapChild(pid_t pid);

// What a ProcessHandle points to on POSIX: a child process, reaped with the
// object if nobody waited for it. The host may reap it first (SIGCHLD
// ignored, or a handler that calls waitpid(-1)); its end is seen all the same.
class ChildProcess {
public:
    // Takes over `processFd`, the child's pidfd from its creation, or -1.
    ChildProcess(pid_t child, int processFd);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Waits for the child to end, without a time limit.
    void Wait();

    const pid_t pid;
    // Readable once the child has ended, whoever reaps it; made with the
    // child, so it can never name a process that reused the pid. -1 on
    // kernels before 5.2, where only the pid and the pipe tell of the child.
    const int pidfd;

private:
    bool reaped = false;
};

}  // namespace mirel_rdp::platform
