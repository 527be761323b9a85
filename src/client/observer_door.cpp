/*
 * Passes each event on to an IMRDPClientObserver by handing client.CallObserver a lambda that
 * makes the call of the same name on the target it is given. Nothing is stored or altered on the
 * way, and no result comes back to the caller.
 */
#include "client/mirel_rdp_client.h"

namespace mirel_rdp {

void ObserverDoor::onStart() {
    client.CallObserver([](IMRDPClientObserver& target) { target.onStart(); });
}

void ObserverDoor::onSendData(int channel, const char* packet, int length, int reserved) {
    // The lambda captures the parameters by reference, so it must not run after this method has
    // returned; the same holds for the other [&] lambdas here. The packet's bytes are not copied
    // at this point, only the pointer and length go on.
    client.CallObserver(
        [&](IMRDPClientObserver& target) { target.onSendData(channel, packet, length, reserved); });
}

void ObserverDoor::onStop() {
    client.CallObserver([](IMRDPClientObserver& target) { target.onStop(); });
}

void ObserverDoor::afterCreateDisk(const char* name, int result) {
    client.CallObserver([&](IMRDPClientObserver& target) { target.afterCreateDisk(name, result); });
}

void ObserverDoor::afterDestoryDisk(const char* name, int result) {
    client.CallObserver([&](IMRDPClientObserver& target) { target.afterDestoryDisk(name, result); });
}

void ObserverDoor::onCreateRemoteDisk(const char* first, const char* second, const char* third) {
    client.CallObserver(
        [&](IMRDPClientObserver& target) { target.onCreateRemoteDisk(first, second, third); });
}

void ObserverDoor::onDestoryRemoteDisk(const char* first, const char* second) {
    client.CallObserver([&](IMRDPClientObserver& target) { target.onDestoryRemoteDisk(first, second); });
}

void ObserverDoor::afterDestoryDisks() {
    client.CallObserver([](IMRDPClientObserver& target) { target.afterDestoryDisks(); });
}

void ObserverDoor::onDestoryRemoteDisks() {
    client.CallObserver([](IMRDPClientObserver& target) { target.onDestoryRemoteDisks(); });
}

void ObserverDoor::onLog(const char* text, int length) {
    client.CallObserver([&](IMRDPClientObserver& target) { target.onLog(text, length); });
}

}  // namespace mirel_rdp
