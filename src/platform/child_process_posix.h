#pragma once

#include <sys/types.h>

namespace mirel_rdp::platform {

// Waits, without a time limit, for a child of ours to end, and reaps it.
void ReapChild(pid_t pid);

// What a ProcessHandle points to on POSIX: a child process, reaped with the
// object if nobody waited for it.
class ChildProcess {
public:
    explicit ChildProcess(pid_t child);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Waits for the child to end, without a time limit.
    void Wait();

    const pid_t pid;
    // Readable once the child has ended; it never reaps, so the pid stays
    // ours until Wait. -1 where the system has no pidfd_open (before 5.3).
    const int pidfd;

private:
    bool reaped = false;
};

}  // namespace mirel_rdp::platform
