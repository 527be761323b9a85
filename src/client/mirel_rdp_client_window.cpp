#include "client/mirel_rdp_client_window.h"

#include "client/calling_thread.h"
#include "client/log.h"

namespace mirel_rdp {

MirelRdpClientWindow::MirelRdpClientWindow(IMRDPClientObserver* observer)
    : MirelRdpClient(observer), readBuffer(16, 0) {}

// The worker and reader threads must be gone before the fields they use;
// Release has normally joined them already.
MirelRdpClientWindow::~MirelRdpClientWindow() {
    StopAndJoin();
}

// Refused inside a callback: the client's code is still on the stack below
// the callback, and its own threads cannot be joined from themselves.
void MirelRdpClientWindow::Release() {
    if (calling_thread::IsInsideCallback(this)) {
        LogPrintf("[MirelRdpClient] Release refused inside an observer callback\n");
        return;
    }
    {
        // A host that releases a started client gets the stop it forgot;
        // the line waits until lifecycleLock is let go.
        HeldLines heldLines;
        std::lock_guard<std::mutex> guard(lifecycleLock);
        if (running) {
            LogPrintf("[MirelRdpClientWindow] StopServer\n");
        }
        StopAndJoin();
    }
    ReportPacketsWhileDown();
    MirelRdpClient::Release();
}

}  // namespace mirel_rdp
