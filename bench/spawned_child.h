#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel_rdp::bench {

// A child process whose standard input and output are pipes of ours, for the
// relays that run without the library. Its standard error is ours. Only the
// child's own ends of its two pipes are passed to it.
class SpawnedChild {
public:
    // `extraFd`, when not -1, becomes the child's descriptor 3; POSIX only
    // (on Windows a child asked for one is not started).
    SpawnedChild(const std::vector<std::string>& arguments, int extraFd = -1);
    // Its standard input and output are `inputFd` and `outputFd` (another
    // child's ends, say), not pipes of ours: `input` and `output` stay -1.
    // POSIX only, as `extraFd`.
    SpawnedChild(const std::vector<std::string>& arguments, int inputFd, int outputFd, int extraFd);
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    // Closes its input and waits for it to end.
    ~SpawnedChild();

    bool Started() const { return process != 0; }
    void CloseInput();
    // Waits for the end; the exit status (as waitpid gives it on POSIX, the
    // exit code on Windows), -1 when unknown.
    int Wait();

    // Our ends, C runtime descriptors for pipe_io.h: write to the child's
    // input, read from its output.
    int input = -1;
    int output = -1;

private:
    // POSIX: the pid; Windows: the process handle; 0 when there is none.
    intptr_t process = 0;
};

// The path of the benchmark's program `name` (e.g. "mrdp-relay-consumer"),
// built in the folder of this executable; with the executable suffix where
// the platform has one. UTF-8.
std::string ProgramPath(const std::string& name);

}  // namespace mirel_rdp::bench
