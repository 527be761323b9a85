/*
 * Gives the test server program its POSIX process helpers: the arguments as strings, a second copy
 * of itself that shares its output, and an exclusive file lock.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "test_server_program_platform.h"

extern char** environ;

// POSIX streams are binary already.
void UseBinaryStandardStreams() {}

std::vector<std::string> ArgumentsAsUtf8(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void StartHoldingCopy(const std::string& release, const std::string& marker) {
    std::vector<std::string> texts = {"/proc/self/exe", "--hold-output", release, marker};
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    // The new program finds the end of its arguments by this null.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads an empty input instead of the server's, while standard output stays
    // inherited.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
}

// The descriptor stays open on purpose: the lock goes with the process.
void LockFileForLife(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // Only a wait interrupted by a signal is tried again.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}
