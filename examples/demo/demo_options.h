#pragma once

#include <string>

namespace demo {

enum class DemoMode { InMemory, Listen, Connect };

struct DemoOptions {
    DemoMode mode = DemoMode::InMemory;
    std::string endpoint;      // ADDRESS:PORT of --listen or --connect
    std::string shareFolder;   // the folder argument: this side shares it
    bool makeSamples = false;  // write the sample files into shareFolder first
    std::string verifyFolder;  // the receiving side compares its copy with this
    std::string portFile;
    std::string workFolder;
    std::string serverPath;
    std::string shareName = "samples";
    int timeoutSeconds = 120;
    bool verbose = false;  // show the library's own log lines too
    bool help = false;
};

extern const char* const DemoHelp;

// False with a one-line `error` when the arguments make no sense together.
bool ParseOptions(int argc, char** argv, DemoOptions& options, std::string& error);

}  // namespace demo
