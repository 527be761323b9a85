#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "client/mirel_rdp_client.h"

namespace mirel_rdp::test_support {

// A client core without a server process: what it would write to the
// server process is recorded instead. Create it on the stack or with
// make_unique; never Release it.
class RecordingClient : public MirelRdpClient {
public:
    using MirelRdpClient::MirelRdpClient;

    void StartServer(const char* commandLine, bool asUser) override;
    void StopServer() override;
    void SendToServer(const uint8_t* bytes, int32_t length) override;
    void WriteToServer(const uint8_t* bytes, int32_t length) override;

    // Every SendToServer call's bytes, in call order.
    std::vector<std::vector<uint8_t>> ServerMessages() const;
    // Every WriteToServer call's bytes, in call order.
    std::vector<std::vector<uint8_t>> WrittenMessages() const;
    void ClearServerMessages();
    // Moves the recorded SendToServer messages out, for large ones.
    std::vector<std::vector<uint8_t>> TakeServerMessages();

private:
    // Appends a copy of the bytes to one of the lists.
    void Record(std::vector<std::vector<uint8_t>>& into, const uint8_t* bytes, int32_t length);

    // Guards both lists; taken by whichever thread sends and by the test.
    mutable std::mutex lock;
    std::vector<std::vector<uint8_t>> serverMessages;
    std::vector<std::vector<uint8_t>> writtenMessages;
};

}  // namespace mirel_rdp::test_support
