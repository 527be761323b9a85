/*
 * Covers the client core's life, from binding the log sink in the constructor to the delete in
 * Release, along with the log's way to the observer and the default steps that pass peer messages
 * on to the server.
 */
#include "client/mirel_rdp_client.h"

#include <cstdio>

#include "client/log.h"

namespace mirel_rdp {

MirelRdpClient::MirelRdpClient(IMRDPClientObserver* observer)
    : hostObserver(observer), observer(observer != nullptr ? &observerDoor : nullptr) {
    channels.resize(ChannelCount);
    log_sink::Bind(this);
}

MirelRdpClient::~MirelRdpClient() {
    // Blocks while the fields still exist: a WriteLog running on another thread reads
    // hostObserver.
    log_sink::Unbind(this);
}

void MirelRdpClient::Release() {
    WaitForCallersToLeave();
    repeatedLines.EndRun();
    delete this;
}

void MirelRdpClient::WriteLog(const char* text, int32_t length) {
    if (!CallObserver([&](IMRDPClientObserver& target) { target.onLog(text, length); })) {
        WriteDebugOutput(text);
    }
}

// Not through the log: the observer that threw may be the one that takes
// the lines.
void MirelRdpClient::ObserverThrew(const char* reason) noexcept {
    char line[LogLineSize];
    std::snprintf(line, sizeof line, "<mirel_rdp>[MirelRdpClient] an observer call threw: %s\n", reason);
    WriteDebugOutput(line);
}

void MirelRdpClient::WaitForCallersToLeave() {
    for (uint32_t inside = callersInside.load(); inside != 0; inside = callersInside.load()) {
        // Returns once the count is no longer the value read, which may be a step from 2 to 1, so
        // the loop reads it again.
        callersInside.wait(inside);
    }
}

bool MirelRdpClient::AdmitPeerPacket(std::unique_lock<std::mutex>&, int, int32_t) {
    return true;
}

void MirelRdpClient::DeliverPeerMessage(const uint8_t* bytes, int32_t length) {
    SendToServer(bytes, length);
}

int32_t MirelRdpClient::TakeRequestId() {
    const int32_t id = nextRequestId;
    // Added as unsigned because signed overflow is undefined: 2147483647 is followed by
    // -2147483648.
    nextRequestId = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
    return id;
}

}  // namespace mirel_rdp
