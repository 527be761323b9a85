#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "client/mirel_rdp_client.h"

namespace mirel_rdp::fuzzing {

// Reads every byte it is handed, so that the sanitizers see any pointer or
// length that leaves the memory it names.
inline uint32_t Touch(const void* bytes, size_t size) {
    uint32_t sum = 0;
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        sum = sum * 31 + at[i];
    }
    return sum;
}

inline uint32_t TouchString(const char* text) {
    return Touch(text, std::strlen(text) + 1);
}

// An observer that reads what it is given and keeps the packets for the
// harness when asked to.
class FuzzObserver : public IMRDPClientObserver {
public:
    void onStart() override {}
    void onSendData(int, const char* packet, int length, int) override {
        sink ^= Touch(packet, static_cast<size_t>(length));
        if (keepPackets) {
            packets.emplace_back(packet, packet + length);
        }
    }
    void onStop() override {}
    void afterCreateDisk(const char* name, int) override { sink ^= TouchString(name); }
    void afterDestoryDisk(const char* name, int) override { sink ^= TouchString(name); }
    void onCreateRemoteDisk(const char* a, const char* b, const char* c) override {
        sink ^= TouchString(a) ^ TouchString(b) ^ TouchString(c);
    }
    void onDestoryRemoteDisk(const char* a, const char* b) override {
        sink ^= TouchString(a) ^ TouchString(b);
    }
    void afterDestoryDisks() override {}
    void onDestoryRemoteDisks() override {}
    void onLog(const char* text, int length) override { sink ^= Touch(text, static_cast<size_t>(length)); }

    bool keepPackets = false;
    std::vector<std::vector<char>> packets;
    uint32_t sink = 0;
};

// A client core whose server process is the harness: delivered messages are
// read and kept.
class FuzzClient : public MirelRdpClient {
public:
    using MirelRdpClient::MirelRdpClient;
    void StartServer(const char*, bool) override {}
    void StopServer() override {}
    void SendToServer(const uint8_t* bytes, int32_t length) override {
        delivered.emplace_back(bytes, bytes + length);
    }
    void WriteToServer(const uint8_t* bytes, int32_t length) override { SendToServer(bytes, length); }

    std::vector<std::vector<uint8_t>> delivered;
};

}  // namespace mirel_rdp::fuzzing
