/*
 * Starts a child through posix_spawn with chosen descriptors as its 0, 1 and 3, and collects its
 * exit status. One constructor makes two pipes and keeps our ends; the other uses descriptors that
 * stay the caller's to close. In both, a failed start leaves process at 0, and Wait then returns
 * -1.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "spawned_child.h"

extern char** environ;

namespace mirel_rdp::bench {

namespace {

// posix_spawn with `inputFd`, `outputFd` and, when not -1, `extraFd` as the
// child's descriptors 0, 1 and 3; 0 when it could not be started.
pid_t Spawn(const std::vector<std::string>& arguments, int inputFd, int outputFd, int extraFd) {
    // dup2 onto the descriptor itself would keep its close-on-exec flag.
    int movedExtra = -1;
    if (extraFd == 3) {
        // A copy at 10 or above makes the later dup2 go to a different number, which clears the
        // flag on the child's 3.
        movedExtra = fcntl(extraFd, F_DUPFD_CLOEXEC, 10);
        extraFd = movedExtra;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    if (extraFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    const bool started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (movedExtra >= 0) {
        close(movedExtra);
    }
    return started ? child : 0;
}

}  // namespace

SpawnedChild::SpawnedChild(const std::vector<std::string>& arguments, int extraFd) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    process = Spawn(arguments, toChild[0], fromChild[1], extraFd);
    // If we kept the child's write end open, reading output would not reach its end even after the
    // child exits.
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
}

SpawnedChild::SpawnedChild(const std::vector<std::string>& arguments, int inputFd, int outputFd,
                           int extraFd) {
    process = Spawn(arguments, inputFd, outputFd, extraFd);
}

int SpawnedChild::Wait() {
    if (process == 0) {
        return -1;
    }
    const pid_t pid = static_cast<pid_t>(process);
    // Cleared before the wait, so that a second call, such as the destructor's, returns -1 and
    // does not wait for a pid that may belong to another process by then.
    process = 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

std::string ProgramPath(const std::string& name) {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned size.
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) {
        return "./" + name;
    }
    const std::string self(path, static_cast<size_t>(size));
    return self.substr(0, self.find_last_of('/')) + "/" + name;
}

}  // namespace mirel_rdp::bench
