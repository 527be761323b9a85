#pragma once

#include <string>
#include <vector>

namespace mirel_rdp::bench {

// A child process whose standard input and output are pipes of ours, for the
// relays that run without the library. Its standard error is ours.
class SpawnedChild {
public:
    // `extraFd`, when not -1, becomes the child's descriptor 3.
    SpawnedChild(const std::vector<std::string>& arguments, int extraFd = -1);
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    // Closes its input and waits for it to end.
    ~SpawnedChild();

    bool Started() const { return pid > 0; }
    void CloseInput();
    // Waits for the end; the exit status as waitpid gives it, -1 when unknown.
    int Wait();

    // Our ends: write to the child's input, read from its output.
    int input = -1;
    int output = -1;

private:
    int pid = -1;
};

// The folder of this executable, where the benchmark's programs are built.
std::string ProgramFolder();

}  // namespace mirel_rdp::bench
