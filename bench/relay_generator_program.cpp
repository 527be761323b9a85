// Server program of the relay benchmark's sending side. Every control code
// (type 7 on channel 0) that reaches its input starts the next of the rounds
// named on its command line, and it writes that round's messages on channel 1
// as fast as its output takes them, or at the round's rate: then in a burst
// every millisecond. It ends when its input ends.
//
//   mrdp-relay-generator ROUND...     ROUND: SIZE/KIND/COUNT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"

using namespace mirel_rdp;
using namespace mirel_rdp::bench;

namespace {

// Writes are batched so that the generator costs few system calls and is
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

bool WriteRound(const RelayRound& round, std::vector<uint8_t>& batch) {
    const RoundMessages& messages = MessagesOf(round);
    const size_t size = static_cast<size_t>(round.size);
    batch.resize(std::max(BatchBytes, size));
    // A paced round ends each burst at the millisecond's share of its rate.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const uint32_t burst = round.rate == 0 ? round.count : std::max<uint32_t>(1, round.rate / 1000);
    size_t used = 0;
    for (uint32_t sequence = 0; sequence < round.count; ++sequence) {
        const bool burstEnds = round.rate > 0 && sequence > 0 && sequence % burst == 0;
        if (used + size > batch.size() || (burstEnds && used > 0)) {
            if (!WriteAll(1, batch.data(), used)) {
                return false;
            }
            used = 0;
        }
        if (burstEnds) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000ull * sequence / round.rate));
        }
        messages.Write(sequence, batch.data() + used);
        used += size;
    }
    return WriteAll(1, batch.data(), used);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<RelayRound> rounds;
    for (int i = 1; i < argc; ++i) {
        RelayRound round;
        if (!ParseRound(argv[i], round)) {
            std::fprintf(stderr, "mrdp-relay-generator: bad round %s\n", argv[i]);
            return 2;
        }
        rounds.push_back(round);
    }

    std::vector<uint8_t> message(PipeMessageHeader::Size);
    std::vector<uint8_t> batch;
    size_t next = 0;
    while (ReadExactly(0, message.data(), PipeMessageHeader::Size)) {
        const PipeMessageHeader header = ReadPipeMessageHeader(message.data());
        if (header.length < PipeMessageHeader::Size || header.length > MaxMessageLength) {
            return 3;
        }
        message.resize(static_cast<size_t>(header.length));
        if (!ReadExactly(0, message.data() + PipeMessageHeader::Size,
                         message.size() - PipeMessageHeader::Size)) {
            break;
        }
        if (header.channel == 0 && header.type == ControlCodeType && next < rounds.size()) {
            if (!WriteRound(rounds[next++], batch)) {
                return 4;
            }
        }
        message.resize(PipeMessageHeader::Size);
    }
    return 0;
}
