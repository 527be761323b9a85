#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../tests/kit/quiet_observer.h"
#include "client/mirel_rdp_client.h"

namespace mirel_rdp::bench {

// An observer that only counts, or keeps the packets when asked to.
class CountingObserver : public kit::QuietObserver {
public:
    void onSendData(int channel, const char* packet, int length, int reserved) override;
    void onLog(const char*, int length) override { logBytes += static_cast<uint64_t>(length); }

    bool keepPackets = false;
    std::vector<std::vector<uint8_t>> packets;
    uint64_t packetCount = 0;
    uint64_t packetBytes = 0;
    uint64_t logBytes = 0;
};

// A client core whose server process is a byte counter.
class CountingClient : public MirelRdpClient {
public:
    using MirelRdpClient::MirelRdpClient;

    void StartServer(const char*, bool) override {}
    void StopServer() override {}
    void SendToServer(const uint8_t* bytes, int32_t length) override;
    void WriteToServer(const uint8_t*, int32_t) override {}

    uint64_t messages = 0;
    uint64_t bytes = 0;
    uint8_t lastByte = 0;
};

}  // namespace mirel_rdp::bench
