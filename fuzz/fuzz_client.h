#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/kit/quiet_observer.h"
#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"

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
class FuzzObserver : public kit::QuietObserver {
public:
    void onSendData(int, const char* packet, int length, int) override {
        sink ^= Touch(packet, static_cast<size_t>(length));
        if (keepPackets) {
            packets.emplace_back(packet, packet + length);
        }
    }
    void afterCreateDisk(const char* name, int) override { sink ^= TouchString(name); }
    void afterDestoryDisk(const char* name, int) override { sink ^= TouchString(name); }
    void onCreateRemoteDisk(const char* a, const char* b, const char* c) override {
        sink ^= TouchString(a) ^ TouchString(b) ^ TouchString(c);
    }
    void onDestoryRemoteDisk(const char* a, const char* b) override {
        sink ^= TouchString(a) ^ TouchString(b);
    }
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

// One record of a packet-stream input: [channel byte][16-bit little-endian
// size][size bytes]. The channel byte maps to -2..37, so -1 (the header's
// channel) and channels outside the table occur. The packet holds exactly the
// record's bytes, with room for the length field, which is read whatever it
// says; a length that claims more than the record is set to the record's
// size, since the host guarantees that a packet holds its length.
struct PacketRecord {
    int channel = 0;
    std::vector<uint8_t> packet;
};

// Takes the record at `at` and moves past it; false when no record is left.
inline bool NextPacketRecord(const uint8_t* data, size_t size, size_t& at, PacketRecord& record) {
    if (size - at < 3) {
        return false;
    }
    record.channel = static_cast<int>(data[at] % 40) - 2;
    const size_t recordSize = wire::ReadU16(data + at + 1);
    at += 3;
    const size_t available = std::min(recordSize, size - at);
    record.packet.assign(std::max<size_t>(available, 4), 0);
    if (available) {
        std::memcpy(record.packet.data(), data + at, available);
    }
    at += available;
    if (wire::ReadI32(record.packet.data()) > static_cast<int32_t>(available)) {
        wire::WriteI32(record.packet.data(), static_cast<int32_t>(available));
    }
    return true;
}

}  // namespace mirel_rdp::fuzzing
