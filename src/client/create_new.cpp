#include "client/mirel_rdp_client_window.h"

namespace mirel_rdp {

IMRDPClient* IMRDPClient::createNew(IMRDPClientObserver* observer) {
    return new MirelRdpClientWindow(observer);
}

}  // namespace mirel_rdp
