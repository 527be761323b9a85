#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process_posix.h"
#include "platform/command_line.h"
#include "platform/interactive_user_posix.h"
#include "platform/launch.h"
#include "platform/pipe_signal_posix.h"
#include "platform/process.h"
#include "platform/retry_on_eintr_posix.h"
#include "platform/system_error_text.h"
#include "platform/utf8.h"

extern char** environ;

namespace mirel_rdp::platform {

void ClosePipe(PipeHandle pipe) {
    if (pipe >= 0) {
        close(pipe);
    }
}

void CloseProcess(ProcessHandle process) {
    delete process;
}

void WaitForProcessEnd(ProcessHandle process) {
    if (process != nullptr) {
        process->Wait();
    }
}

bool WriteToPipe(PipeHandle pipe, const void* bytes, uint32_t size, uint32_t& written) {
    written = 0;
    if (pipe < 0) {
        return false;
    }
    PipeSignalGuard signalGuard;
    const ssize_t put = RetryOnEintr([&] { return write(pipe, bytes, size); });
    // The reader may also go while a large write is under way: the write
    // then answers the bytes it got in, with the signal pending all the same.
    if ((put < 0 && errno == EPIPE) || (put >= 0 && static_cast<uint32_t>(put) < size)) {
        signalGuard.NoteSignalMayBePending();
    }
    if (put < 0) {
        return false;
    }
    written = static_cast<uint32_t>(put);
    return true;
}

namespace {

// Closes its descriptor unless released.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int descriptor) : fd(descriptor) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { Reset(); }

    void Reset(int descriptor = -1) {
        if (fd >= 0) {
            close(fd);
        }
        fd = descriptor;
    }
    int Release() { return std::exchange(fd, -1); }

    int fd = -1;
};

// Both ends close on exec, so that no other child of the host inherits them;
// the child's ends are put in place by dup2, which clears the flag. The ends
// are kept off 0, 1 and 2 so that placing one cannot overwrite the other.
bool MakePipe(OwnedFd& readEnd, OwnedFd& writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd.Reset(ends[0]);
    writeEnd.Reset(ends[1]);
    for (OwnedFd* end : {&readEnd, &writeEnd}) {
        if (end->fd <= STDERR_FILENO) {
            const int moved = fcntl(end->fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved < 0) {
                return false;
            }
            end->Reset(moved);
        }
    }
    return true;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// As the shell and execvp do: a name with a slash is a path, any other is
// looked up on the host's PATH (an empty entry meaning the current folder).
std::string ResolveProgram(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        const std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The plain launch: posix_spawn, which glibc runs as a vfork-style clone, so
// the launch stays cheap in a large multi-threaded host. The child starts
// with no blocked and no ignored signals, as a fresh Windows process would.
// Answers 0 or the error number of the step that failed.
int SpawnPlain(const std::string& program, std::vector<std::string>& arguments, int stdinFd, int stdoutFd,
               pid_t& pid) {
    // Made first: running out of memory later would strand the spawn objects.
    std::vector<char*> argv = PointersTo(arguments);
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        return error;
    }
    posix_spawnattr_t attributes;
    error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // Each step answers its error number; the first that fails ends the chain.
    (error = posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO)) != 0 ||
        (error = posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO)) != 0 ||
        (error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_RDWR, 0)) != 0 ||
        (error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1)) != 0 ||
        (error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) !=
            0 ||
        (error = posix_spawnattr_setsigmask(&attributes, &none)) != 0 ||
        (error = posix_spawnattr_setsigdefault(&attributes, &all)) != 0 ||
        (error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)) != 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Runs in the child between fork and exec: async-signal-safe calls only, on
// data made before the fork. The credentials are changed by raw system calls
// because the libc wrappers coordinate every thread of the process, which a
// forked child of a multi-threaded host cannot safely do.
[[noreturn]] void RunChildAsUser(const char* program, char* const* argv, char* const* envp, int stdinFd,
                                 int stdoutFd, int errorFd, const InteractiveUser* user, int highestFd) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &defaultAction, nullptr);
    }
    int error = 0;
    // /dev/null is opened once 0 and 1 are taken, so it cannot land on them.
    if (dup2(stdinFd, STDIN_FILENO) < 0 || dup2(stdoutFd, STDOUT_FILENO) < 0) {
        error = errno;
    }
    if (error == 0) {
        const int nullFd = open("/dev/null", O_RDWR);
        if (nullFd < 0 || (nullFd != STDERR_FILENO && dup2(nullFd, STDERR_FILENO) < 0)) {
            error = errno;
        }
    }
    // Every other descriptor goes at the exec, the error pipe included.
    if (error == 0 && close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd <= highestFd; ++fd) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    if (error == 0 && user != nullptr) {
        if (syscall(SYS_setgroups, user->groups.size(), user->groups.data()) != 0 ||
            syscall(SYS_setresgid, user->gid, user->gid, user->gid) != 0 ||
            syscall(SYS_setresuid, user->uid, user->uid, user->uid) != 0) {
            error = errno;
        }
    }
    if (error == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program, argv, envp);
        error = errno;
    }
    RetryOnEintr([&] { return write(errorFd, &error, sizeof error); });
    _exit(127);
}

// The asUser launch: fork and exec, since the child must change its
// credentials before the exec, which posix_spawn cannot do. Answers 0 or the
// error number of the step that failed, the child's own included.
int SpawnAsUser(const std::string& program, std::vector<std::string>& arguments, int stdinFd, int stdoutFd,
                InteractiveUser& user, pid_t& pid) {
    std::vector<char*> argv = PointersTo(arguments);
    std::vector<char*> envp = PointersTo(user.environment);
    // Already that user (a host running inside the session): nothing to
    // change, and setgroups would be refused without privilege.
    const bool switchUser = geteuid() == 0 || geteuid() != user.uid || getegid() != user.gid;
    const long openMax = sysconf(_SC_OPEN_MAX);
    const int highestFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) - 1 : 65535;

    OwnedFd errorRead;
    OwnedFd errorWrite;
    if (!MakePipe(errorRead, errorWrite)) {
        return errno;
    }
    // All signals stay blocked in the child until just before the exec, so
    // that no handler of the host runs in it.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = fork();
    if (pid == 0) {
        RunChildAsUser(program.c_str(), argv.data(), envp.data(), stdinFd, stdoutFd, errorWrite.fd,
                       switchUser ? &user : nullptr, highestFd);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return forkError;
    }
    errorWrite.Reset();
    int childError = 0;
    const ssize_t got = RetryOnEintr([&] { return read(errorRead.fd, &childError, sizeof childError); });
    if (got == 0) {
        return 0;  // the exec closed the pipe
    }
    const int readError = errno;
    ReapChild(pid);
    return got == static_cast<ssize_t>(sizeof childError) ? childError : readError;
}

}  // namespace

std::shared_ptr<ProcessHandleSet> Launch(const char* commandLine, bool asUser, std::string& reason) {
    std::u16string decoded;
    if (!DecodeCommandLine(commandLine, decoded)) {
        reason = SystemErrorText(EILSEQ);
        return {};
    }
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    const std::string program = arguments.empty() ? std::string() : ResolveProgram(arguments[0]);
    if (program.empty()) {
        reason = SystemErrorText(ENOENT);
        return {};
    }

    // Made before the launch, so that nothing can fail once the child runs.
    auto set = std::make_shared<ProcessHandleSet>();
    OwnedFd outputRead;
    OwnedFd outputWrite;
    OwnedFd inputRead;
    OwnedFd inputWrite;
    if (!MakePipe(outputRead, outputWrite) || !MakePipe(inputRead, inputWrite)) {
        reason = SystemErrorText(errno);
        return {};
    }

    pid_t pid = -1;
    int error = 0;
    if (asUser) {
        std::optional<InteractiveUser> user = FindInteractiveUser();
        if (!user) {
            reason = NoInteractiveUser;
            return {};
        }
        error = SpawnAsUser(program, arguments, inputRead.fd, outputWrite.fd, *user, pid);
    } else {
        error = SpawnPlain(program, arguments, inputRead.fd, outputWrite.fd, pid);
    }
    if (error != 0) {
        reason = SystemErrorText(static_cast<unsigned long>(error));
        return {};
    }
    inputRead.Reset();
    outputWrite.Reset();

    auto* child = new (std::nothrow) ChildProcess(pid);
    if (child == nullptr) {
        // The child sees the end of its input once our ends go, and ends.
        outputRead.Reset();
        inputWrite.Reset();
        ReapChild(pid);
        throw std::bad_alloc();
    }
    set->process = child;
    set->readPipe = outputRead.Release();
    set->writePipe = inputWrite.Release();
    return set;
}

}  // namespace mirel_rdp::platform
