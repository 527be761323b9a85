/*
 * Turns the client's disk, shared-directory and control-code calls into messages for the server
 * process. Each takes a request id, has the message built and hands it to SendToServer, mostly
 * through SendRequest, which drops a message that came back empty. The function-level catch blocks
 * log an exception and keep it from reaching the caller.
 */
#include <cstdint>
#include <vector>

#include "client/boundary.h"
#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "protocol/request_builder.h"

namespace mirel_rdp {
namespace {

// For the log lines only, since a null pointer for %s is undefined; the builders handle null
// themselves.
const char* OrEmpty(const char* text) {
    return text ? text : "";
}

void SendRequest(MirelRdpClient& client, const std::vector<uint8_t>& message) {
    if (message.empty()) {
        LogPrintf("[MirelRdpClient] request too long, dropped\n");
        return;
    }
    client.SendToServer(message.data(), static_cast<int32_t>(message.size()));
}

}  // namespace

int MirelRdpClient::CreateDisk(const char* first, const char* second) try {
    LogPrintf("[MirelRdpClient]  CreateDisk %s, %s\n", OrEmpty(first), OrEmpty(second));
    SendRequest(*this, BuildCreateDisk(TakeRequestId(), first, second));
    // Also 0 when the message was dropped or an exception was caught, so the result tells the
    // caller nothing about delivery.
    return 0;
} catch (...) {
    LogFailedOperation("CreateDisk");
    return 0;
}

int MirelRdpClient::DestoryDisk(const char* name) try {
    LogPrintf("[MirelRdpClient]  DestoryDisk %s\n", OrEmpty(name));
    SendRequest(*this, BuildDestoryDisk(TakeRequestId(), name));
    return 0;
} catch (...) {
    LogFailedOperation("DestoryDisk");
    return 0;
}

void MirelRdpClient::DestoryDisks(const char* reason) try {
    LogPrintf("[MirelRdpClient]  DestoryDisks %s\n", OrEmpty(reason));
    SendRequest(*this, BuildDestoryDisks(TakeRequestId()));
} catch (...) {
    LogFailedOperation("DestoryDisks");
}

void MirelRdpClient::SendControlCode(unsigned char code) try {
    // Always 20 bytes, so there is no empty message to check for; the server process and the peer
    // are handed the same bytes, id included.
    const std::vector<uint8_t> message = BuildControlCode(TakeRequestId(), code);
    SendToServer(message.data(), static_cast<int32_t>(message.size()));
    // onSendData runs on the host's thread here, through the door.
    SendToPeer(message.data(), static_cast<int32_t>(message.size()));
} catch (...) {
    LogFailedOperation("SendControlCode");
}

int MirelRdpClient::AddSharedDirectory(const char* name, const char* path) try {
    LogPrintf("[MirelRdpClient]  AddSharedDirectory %s, %s\n", OrEmpty(name), OrEmpty(path));
    SendRequest(*this, BuildAddSharedDirectory(TakeRequestId(), name, path));
    return 0;
} catch (...) {
    LogFailedOperation("AddSharedDirectory");
    return 0;
}

int MirelRdpClient::RemoveSharedDirectory(const char* name, const char* path) try {
    LogPrintf("[MirelRdpClient]  RemoveSharedDirectory %s, %s\n", OrEmpty(name), OrEmpty(path));
    // Only the name goes into the message; the path is just logged.
    SendRequest(*this, BuildRemoveSharedDirectory(TakeRequestId(), name));
    return 0;
} catch (...) {
    LogFailedOperation("RemoveSharedDirectory");
    return 0;
}

}  // namespace mirel_rdp
