#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "mirel_rdp/IMRDPClient.h"
#include "support/soak_client_gate.h"
#include "support/soak_ledger.h"
#include "support/soak_observer.h"
#include "support/soak_watchdog.h"

namespace mirel_rdp::test_support {

// One client of a soak pair, as the host holds it.
class SoakSide {
public:
    SoakSide(SoakLedger& ledger, int pair, int side);

    // One packet as the peer's: false when the client is being released.
    bool Deliver(const uint8_t* packet, SoakWatchdog::Slot& slot, const char* what);
    // A whole channel-0 message as the peer's, compressed or not; one such
    // message at a time, since the packets of one channel must not mix.
    void SendOnChannelZero(const std::vector<uint8_t>& message, bool compress, SoakWatchdog::Slot& slot,
                           const char* what);
    // A burst message of `length` bytes, numbered after the last one sent
    // to this client.
    void SendBurst(uint32_t length, bool compress, SoakWatchdog::Slot& slot);
    // Hostile packets on channel 0, between two whole messages.
    void SendHostileOnChannelZero(const std::vector<std::vector<uint8_t>>& packets, SoakWatchdog::Slot& slot);

    const int pair;
    const int side;
    // Lives as long as the pair, so that a late callback still finds it.
    std::unique_ptr<SoakObserver> observer;
    // Set before any thread may enter the gate.
    IMRDPClient* client = nullptr;
    ClientGate gate;

private:
    std::mutex
        channelZero;  // fault threads and the other client's reader thread: one channel-0 message at a time
    uint32_t bursts = 0;  // under channelZero, so that the numbers arrive in order
};

// The way from one client's onSendData to the other's RecvPacket, called on
// the sending client's reader thread, where faults of the link happen in
// step with the packets: a drop ends with a mark to the receiving server
// program, so that the gap it made is known there; hostile packets go in
// right after the last packet of a message, on that channel.
class SoakLink {
public:
    SoakLink(SoakSide& to, SoakWatchdog::Slot& slot, uint64_t seed);

    void Carry(const uint8_t* packet, int length);
    // From any thread: the next packets are dropped for `milliseconds`.
    void DropFor(std::chrono::milliseconds milliseconds);
    // From any thread: a batch of hostile packets after the next message.
    void HostileAfterNextMessage();

private:
    SoakSide& to;
    SoakWatchdog::Slot& slot;
    std::atomic<int64_t> dropRequested{0};  // fault threads and the reader thread
    std::atomic<int> hostileRequested{0};   // fault threads and the reader thread
    // The reader thread's own.
    std::chrono::steady_clock::time_point dropUntil{};
    bool dropping = false;
    std::mt19937_64 random;
};

}  // namespace mirel_rdp::test_support
