#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "transport/peer_packet.h"

namespace mirel_rdp::bench {

// What a host's network is to the relay benchmark: a bounded line of packets
// from one client's onSendData calls (any thread) to one carrying thread,
// which hands them on in order. A full line holds the sender up, as a full
// socket buffer would. Nothing is allocated per packet.
class PacketLine {
public:
    explicit PacketLine(size_t slots = 4096);

    // Any sending thread; blocks while the line is full.
    void Push(const char* packet, int length);
    // The carrying thread: calls `deliver` for every packet in order, outside
    // the lock, until Close; then returns.
    void Carry(const std::function<void(const char* packet)>& deliver);
    void Close();

    uint64_t Carried() const { return carried; }

private:
    using Slot = std::array<uint8_t, MaxPacketLength>;

    std::vector<Slot> slots;
    // lock guards written, read, closed and the two waiting flags: the
    // sending threads and the carrying thread.
    std::mutex lock;
    std::condition_variable notEmpty;
    std::condition_variable notFull;
    uint64_t written = 0;
    uint64_t read = 0;
    bool closed = false;
    bool carrierWaiting = false;
    int sendersWaiting = 0;
    // The carrying thread only.
    uint64_t carried = 0;
};

}  // namespace mirel_rdp::bench
