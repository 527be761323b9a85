#pragma once

#include <cstdint>
#include <string>

namespace demo {

enum class DemoMode { InMemory, Listen, Connect };

struct DemoOptions {
    DemoMode mode = DemoMode::InMemory;
    std::string endpoint;  // ADDRESS:PORT of --listen or --connect
    // The folder arguments. In one process A shares the first and B the
    // second, or the first too when there is no second; over TCP this side
    // shares the one it is given.
    std::string shareFolder;
    std::string secondFolder;
    bool makeSamples = false;      // write the sample files into the folders first
    uint64_t sampleMegabytes = 5;  // about how much --make-samples writes per folder
    std::string verifyFolder;      // over TCP: compare this side's copy with this
    std::string portFile;
    std::string workFolder;
    std::string serverPath;
    std::string shareName = "samples";
    int timeoutSeconds = 120;
    uint64_t maxResidentMebibytes = 0;  // 0: not checked
    bool verbose = false;               // show the library's own log lines too
    bool help = false;
};

extern const char* const DemoHelp;

// False with a one-line `error` when the arguments make no sense together.
bool ParseOptions(int argc, char** argv, DemoOptions& options, std::string& error);

}  // namespace demo
