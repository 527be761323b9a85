#include <cstdio>

#include "client/boundary.h"
#include "client/log.h"
#include "client/mirel_rdp_client_window.h"

namespace mirel_rdp {

// A client that could not be made has no observer to tell: the line goes to
// the debugger output.
IMRDPClient* IMRDPClient::createNew(IMRDPClientObserver* observer) {
    try {
        return new MirelRdpClientWindow(observer);
    } catch (...) {
        char line[LogLineSize];
        std::snprintf(line, sizeof line, "<mirel_rdp>[MirelRdpClient] createNew failed: %s\n",
                      ReasonOfCurrentException());
        WriteDebugOutput(line);
        return nullptr;
    }
}

}  // namespace mirel_rdp
