#include "spawned_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace mirel_rdp::bench {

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
    // dup2 onto the descriptor itself would keep its close-on-exec flag.
    int movedExtra = -1;
    if (extraFd == 3) {
        movedExtra = fcntl(extraFd, F_DUPFD_CLOEXEC, 10);
        extraFd = movedExtra;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    if (extraFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        pid = child;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (movedExtra >= 0) {
        close(movedExtra);
    }
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
}

SpawnedChild::~SpawnedChild() {
    CloseInput();
    Wait();
    if (output >= 0) {
        close(output);
    }
}

void SpawnedChild::CloseInput() {
    if (input >= 0) {
        close(input);
        input = -1;
    }
}

int SpawnedChild::Wait() {
    if (pid <= 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            pid = -1;
            return -1;
        }
    }
    pid = -1;
    return status;
}

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) {
        return ".";
    }
    std::string self(path, static_cast<size_t>(size));
    return self.substr(0, self.find_last_of('/'));
}

}  // namespace mirel_rdp::bench
