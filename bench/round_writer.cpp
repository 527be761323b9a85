/*
 * Fills one buffer with consecutive messages of a round and hands it to the caller's write when
 * the next message would not fit or a paced burst ends. A failed write ends the round at once. The
 * message contents come from a cache that lives as long as the process and has no lock, so calls
 * must not overlap.
 */
#include "round_writer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace mirel_rdp::bench {
namespace {

// Writes are batched so that the program costs few system calls and is
// never what limits the relay.
constexpr size_t BatchBytes = 1 << 20;

const RoundMessages& MessagesOf(const RelayRound& round) {
    static std::map<std::pair<int32_t, bool>, std::unique_ptr<RoundMessages>> made;
    auto& entry = made[{round.size, round.compressible}];
    if (!entry) {
        entry = std::make_unique<RoundMessages>(round.size, round.compressible);
    }
    return *entry;
}

}  // namespace

bool WriteRound(const RelayRound& round, std::vector<uint8_t>& batch,
                const std::function<bool(const uint8_t* bytes, size_t size)>& write) {
    const RoundMessages& messages = MessagesOf(round);
    const size_t size = static_cast<size_t>(round.size);
    batch.resize(std::max(BatchBytes, size));
    // A paced round ends each burst at the millisecond's share of its rate.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // A rate of 20000 gives bursts of 20 messages; a rate below 1000 gives bursts of one, more
    // than a millisecond apart.
    const uint32_t burst = round.rate == 0 ? round.count : std::max<uint32_t>(1, round.rate / 1000);
    size_t used = 0;
    for (uint32_t sequence = 0; sequence < round.count; ++sequence) {
        const bool burstEnds = round.rate > 0 && sequence > 0 && sequence % burst == 0;
        if (used + size > batch.size() || (burstEnds && used > 0)) {
            if (!write(batch.data(), used)) {
                return false;
            }
            used = 0;
        }
        if (burstEnds) {
            // Due times count from the start, so a late wake-up does not delay later bursts: at
            // rate 20000, message 40 is due after 2000 microseconds.
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1000000ull * sequence / round.rate));
        }
        messages.Write(sequence, batch.data() + used);
        used += size;
    }
    return write(batch.data(), used);
}

}  // namespace mirel_rdp::bench
