#include <cstdint>
#include <vector>

#include "client/calling_thread.h"
#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "protocol/request_builder.h"

namespace mirel_rdp {
namespace {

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

int MirelRdpClient::CreateDisk(const char* first, const char* second) {
    LogPrintf("[MirelRdpClient]  CreateDisk %s, %s\n", OrEmpty(first), OrEmpty(second));
    SendRequest(*this, BuildCreateDisk(TakeRequestId(), first, second));
    return 0;
}

int MirelRdpClient::DestoryDisk(const char* name) {
    LogPrintf("[MirelRdpClient]  DestoryDisk %s\n", OrEmpty(name));
    SendRequest(*this, BuildDestoryDisk(TakeRequestId(), name));
    return 0;
}

void MirelRdpClient::DestoryDisks(const char* reason) {
    LogPrintf("[MirelRdpClient]  DestoryDisks %s\n", OrEmpty(reason));
    SendRequest(*this, BuildDestoryDisks(TakeRequestId()));
}

void MirelRdpClient::SendControlCode(unsigned char code) {
    const std::vector<uint8_t> message = BuildControlCode(TakeRequestId(), code);
    SendToServer(message.data(), static_cast<int32_t>(message.size()));
    // onSendData runs on the host's thread here.
    const calling_thread::ObserverCallScope insideOnSendData;
    SendToPeer(message.data(), static_cast<int32_t>(message.size()));
}

int MirelRdpClient::AddSharedDirectory(const char* name, const char* path) {
    LogPrintf("[MirelRdpClient]  AddSharedDirectory %s, %s\n", OrEmpty(name), OrEmpty(path));
    SendRequest(*this, BuildAddSharedDirectory(TakeRequestId(), name, path));
    return 0;
}

int MirelRdpClient::RemoveSharedDirectory(const char* name, const char* path) {
    LogPrintf("[MirelRdpClient]  RemoveSharedDirectory %s, %s\n", OrEmpty(name), OrEmpty(path));
    SendRequest(*this, BuildRemoveSharedDirectory(TakeRequestId(), name));
    return 0;
}

}  // namespace mirel_rdp
