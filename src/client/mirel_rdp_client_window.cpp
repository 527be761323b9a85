#include "client/mirel_rdp_client_window.h"

namespace mirel_rdp {

MirelRdpClientWindow::MirelRdpClientWindow(IMRDPClientObserver* observer)
    : MirelRdpClient(observer), readBuffer(16, 0) {}

// A host that releases a started client gets the stop it forgot: the worker
// and reader threads must be gone before the fields they use.
MirelRdpClientWindow::~MirelRdpClientWindow() {
    if (running) {
        StopServer();
    }
}

}  // namespace mirel_rdp
