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

#include "platform/command_line.h"
#include "platform/interactive_user_posix.h"
#include "platform/pipe_signal_posix.h"
#include "platform/posix_object.h"
#include "platform/process.h"
#include "platform/utf8.h"

extern char** environ;

namespace mirel_rdp::platform {

void WaitForProcessEnd(Handle process) {
    if (auto* child = dynamic_cast<ChildProcessObject*>(static_cast<PosixObject*>(process))) {
        child->Wait();
    }
}

bool WriteToPipe(Handle pipe, const void* bytes, uint32_t size, uint32_t& written) {
    written = 0;
    const int fd = DescriptorOf(pipe);
    if (fd < 0) {
        return false;
    }
    PipeSignalGuard signalGuard;
    ssize_t put;
    do {
        put = write(fd, bytes, size);
    } while (put < 0 && errno == EINTR);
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
bool SpawnPlain(const std::string& program, std::vector<std::string>& arguments, int stdinFd, int stdoutFd,
                pid_t& pid) {
    // Made first: running out of memory later would strand the spawn objects.
    std::vector<char*> argv = PointersTo(arguments);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    bool prepared =
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_RDWR, 0) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0;
    if (prepared) {
        prepared = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return prepared;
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
    while (write(errorFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// The asUser launch: fork and exec, since the child must change its
// credentials before the exec, which posix_spawn cannot do.
bool SpawnAsUser(const std::string& program, std::vector<std::string>& arguments, int stdinFd, int stdoutFd,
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
        return false;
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
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return false;
    }
    errorWrite.Reset();
    int childError = 0;
    ssize_t got;
    do {
        got = read(errorRead.fd, &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        return true;  // the exec closed the pipe
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

std::shared_ptr<ProcessHandleSet> Launch(const char* commandLine, bool asUser) {
    std::u16string decoded;
    if (!DecodeCommandLine(commandLine, decoded)) {
        return {};
    }
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    if (arguments.empty()) {
        return {};
    }
    const std::string program = ResolveProgram(arguments[0]);
    if (program.empty()) {
        return {};
    }

    // Made before the launch, so that nothing can fail once the child runs.
    auto set = std::make_shared<ProcessHandleSet>();
    OwnedFd outputRead;
    OwnedFd outputWrite;
    OwnedFd inputRead;
    OwnedFd inputWrite;
    if (!MakePipe(outputRead, outputWrite) || !MakePipe(inputRead, inputWrite)) {
        return {};
    }
    auto readObject = std::make_unique<FdObject>(outputRead.Release());
    auto writeObject = std::make_unique<FdObject>(inputWrite.Release());

    pid_t pid = -1;
    bool started = false;
    if (asUser) {
        std::optional<InteractiveUser> user = FindInteractiveUser();
        if (!user) {
            return {};
        }
        started = SpawnAsUser(program, arguments, inputRead.fd, outputWrite.fd, *user, pid);
    } else {
        started = SpawnPlain(program, arguments, inputRead.fd, outputWrite.fd, pid);
    }
    if (!started) {
        return {};
    }
    inputRead.Reset();
    outputWrite.Reset();

    auto* child = new (std::nothrow) ChildProcessObject(pid);
    if (child == nullptr) {
        // The child sees the end of its input once our ends go, and ends.
        readObject.reset();
        writeObject.reset();
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {};
    }
    set->process = MakeHandle(child);
    set->readPipe = MakeHandle(readObject.release());
    set->writePipe = MakeHandle(writeObject.release());
    return set;
}

}  // namespace

std::shared_ptr<ProcessHandleSet> ExcuteEx(const char* commandLine, bool asUser) {
    // Out of memory while preparing a launch is a failed launch: the worker
    // thread that calls this must not end the host.
    try {
        return Launch(commandLine, asUser);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace mirel_rdp::platform
