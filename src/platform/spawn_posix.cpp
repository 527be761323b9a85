#include "platform/spawn_posix.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/child_process_posix.h"
#include "platform/owned_pipe_posix.h"
#include "platform/retry_on_eintr_posix.h"
#include "platform/system_error_text.h"

namespace mirel_rdp::platform {

namespace {

// The child's steps, as its failure report names them.
enum ChildStep : int { PlaceInput, PlaceOutput, OpenNull, SetGroups, SetGid, SetUid, EnterFolder, Exec };
constexpr const char* ChildStepNames[] = {"dup2 stdin", "dup2 stdout", "open /dev/null", "setgroups",
                                          "setresgid",  "setresuid",   "chdir /",        "execve"};

// What a child that fails before its exec writes to the report pipe.
struct ChildFailure {
    int step = 0;
    int error = 0;
};

struct ChildStart {
    const ChildPlan* plan;
    int reportFd;
    int highestFd;
};

[[noreturn]] void FailChild(int reportFd, ChildStep step, int error) {
    const ChildFailure failure{step, error};
    RetryOnEintr([&] { return write(reportFd, &failure, sizeof failure); });
    _exit(127);
}

// Runs in the child, a copy of us with one thread: async-signal-safe calls
// only, on data made before the clone. The credentials are changed by raw
// system calls because the libc wrappers coordinate every thread of the
// process, which the copy of a multi-threaded host cannot do.
[[noreturn]] int RunChild(void* argument) {
    const ChildStart& start = *static_cast<const ChildStart*>(argument);
    const ChildPlan& plan = *start.plan;
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &defaultAction, nullptr);
    }
    if (dup2(plan.stdinFd, STDIN_FILENO) < 0) {
        FailChild(start.reportFd, PlaceInput, errno);
    }
    if (dup2(plan.stdoutFd, STDOUT_FILENO) < 0) {
        FailChild(start.reportFd, PlaceOutput, errno);
    }
    // Opened once 0 and 1 are taken, so it cannot land on them.
    const int nullFd = open("/dev/null", O_RDWR);
    if (nullFd < 0 || (nullFd != STDERR_FILENO && dup2(nullFd, STDERR_FILENO) < 0)) {
        FailChild(start.reportFd, OpenNull, errno);
    }
    // Every other descriptor goes at the exec, the report pipe included.
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd <= start.highestFd; ++fd) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    if (const InteractiveUser* user = plan.identity) {
        if (syscall(SYS_setgroups, user->groups.size(), user->groups.data()) != 0) {
            FailChild(start.reportFd, SetGroups, errno);
        }
        if (syscall(SYS_setresgid, user->gid, user->gid, user->gid) != 0) {
            FailChild(start.reportFd, SetGid, errno);
        }
        if (syscall(SYS_setresuid, user->uid, user->uid, user->uid) != 0) {
            FailChild(start.reportFd, SetUid, errno);
        }
    }
    // Entered with the new identity: a home that only its user may open is
    // still entered. Without it the child starts at the root, as login does,
    // never in the host's folder.
    if (plan.folder != nullptr && chdir(plan.folder) != 0 && chdir("/") != 0) {
        FailChild(start.reportFd, EnterFolder, errno);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program, plan.argv, plan.envp);
    FailChild(start.reportFd, Exec, errno);
}

}  // namespace

bool SpawnChild(const ChildPlan& plan, pid_t& pid, int& pidfd, std::string& reason) {
    const long openMax = sysconf(_SC_OPEN_MAX);
    OwnedFd reportRead;
    OwnedFd reportWrite;
    if (const char* failedStep = MakePipe(reportRead, reportWrite)) {
        reason = StepFailed(failedStep, errno);
        return false;
    }
    ChildStart start{&plan, reportWrite.fd,
                     openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) - 1 : 65535};
    // The child is a copy of us, not a sharer of our memory (which glibc's
    // posix_spawn would be): this buffer on our stack becomes its own stack,
    // and lies inside the stack that the sanitizers know of.
    alignas(16) unsigned char childStack[64 * 1024];

    // All signals stay blocked in the child until just before the exec, so
    // that no handler of the host runs in it.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pidfd = -1;
    // CLONE_PIDFD, not posix_spawn and pidfd_open: a host that reaps its
    // children (SIGCHLD ignored, or waitpid(-1) in a handler) may reap a
    // child that ends at once before pidfd_open could name it.
    pid = clone(RunChild, childStack + sizeof childStack, CLONE_PIDFD | SIGCHLD, &start, &pidfd);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        reason = StepFailed("clone", cloneError);
        return false;
    }
    reportWrite.Reset();
    ChildFailure failure;
    const ssize_t got = RetryOnEintr([&] { return read(reportRead.fd, &failure, sizeof failure); });
    if (got == 0) {
        return true;  // the exec closed the pipe
    }
    const int readError = errno;
    ChildProcess failed(pid, pidfd);
    failed.Wait();
    pidfd = -1;
    if (got != static_cast<ssize_t>(sizeof failure) || failure.step < 0 || failure.step > Exec) {
        reason = StepFailed("read", got < 0 ? readError : EPROTO);
    } else {
        reason = StepFailed(ChildStepNames[failure.step], failure.error);
    }
    return false;
}

}  // namespace mirel_rdp::platform
