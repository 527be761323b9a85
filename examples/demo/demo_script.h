#pragma once

#include <mirel_rdp/IMRDPClient.h>

#include <string>

#include "demo_side.h"

namespace demo {

struct SideRole {
    std::string serverCommandLine;
    // The side shares shareFolder unless it is empty, and compares its copy
    // of the other side's share with verifyFolder when that is given.
    std::string shareName;
    std::string shareFolder;
    std::string verifyFolder;
};

// Runs one side from StartServer to StopServer: the host's calls, each
// followed by the callbacks that answer it. Both sides run it at the same
// time and keep in step through the host messages "ready" (which says
// whether the side shares), the copy reports and "done". Answers the first
// thing that went wrong, or an empty string.
std::string RunSide(mirel_rdp::IMRDPClient& client, DemoSide& side, const SideRole& role, Deadline deadline);

}  // namespace demo
