/*
 * A ring of packet slots that senders fill and one carrier empties. The counters written and read
 * only grow: their difference is the fill, and each modulo the slot count gives a slot. Push
 * copies under the lock, while Carry delivers without it and moves read only afterwards, so no
 * sender overwrites a slot being delivered.
 */
#include "packet_line.h"

#include <algorithm>
#include <cstring>

namespace mirel_rdp::bench {
namespace {

constexpr uint64_t BatchPackets = 256;

}  // namespace

PacketLine::PacketLine(size_t slots) : slots(slots) {}

void PacketLine::Push(const char* packet, int length) {
    std::unique_lock<std::mutex> guard(lock);
    while (written - read == slots.size()) {
        ++sendersWaiting;
        notFull.wait(guard);
        --sendersWaiting;
    }
    const size_t size = std::min<size_t>(static_cast<size_t>(std::max(length, 0)), MaxPacketLength);
    std::memcpy(slots[written % slots.size()].data(), packet, size);
    ++written;
    if (carrierWaiting) {
        notEmpty.notify_one();
    }
}

void PacketLine::Carry(const std::function<void(const char* packet)>& deliver) {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        while (written == read && !closed) {
            carrierWaiting = true;
            notEmpty.wait(guard);
            carrierWaiting = false;
        }
        // Empty here means closed as well, so packets pushed before Close are still delivered.
        if (written == read) {
            return;
        }
        // The slots from read to until are ours until read moves on; a
        // bounded batch gives room back to the senders early.
        const uint64_t until = std::min<uint64_t>(written, read + BatchPackets);
        guard.unlock();
        for (uint64_t at = read; at < until; ++at) {
            deliver(reinterpret_cast<const char*>(slots[at % slots.size()].data()));
            ++carried;
        }
        guard.lock();
        read = until;
        // With read at 100 and written at 1000, until was 356: 256 slots come free at once, enough
        // for several senders, so all are woken.
        if (sendersWaiting > 0) {
            notFull.notify_all();
        }
    }
}

void PacketLine::Close() {
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
    notEmpty.notify_one();
}

}  // namespace mirel_rdp::bench
