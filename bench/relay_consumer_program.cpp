// Server program of the relay benchmark's receiving side. It checks every
// message on channel 1 against the rounds named on its command line, taken
// in order, and after the last message of each round writes a report, a log
// text message on channel 0: "relay-check ok round R messages N bytes B" or
// "relay-check failed round R: WHAT". Channel-0 messages are ignored. It
// reads in large chunks, so that it is never what limits the relay, and ends
// when its input ends.
//
//   mrdp-relay-consumer ROUND...     ROUND: SIZE/KIND/COUNT
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"

using namespace mirel_rdp;
using namespace mirel_rdp::bench;

namespace {

constexpr size_t ChunkBytes = 4 << 20;

class Checker {
public:
    explicit Checker(std::vector<RelayRound> rounds) : rounds(std::move(rounds)) {}

    bool Take(const uint8_t* message, size_t size) {
        if (wire::ReadU16(message + PipeMessageHeader::ChannelOffset) == 0) {
            return true;
        }
        if (current >= rounds.size()) {
            Report("relay-check failed round " + std::to_string(current + 1) + ": a message after the last round");
            return false;
        }
        const RelayRound& round = rounds[current];
        if (problem.empty()) {
            problem = MessagesOf(round).Check(received, message, size);
            if (!problem.empty()) {
                problem = "message " + std::to_string(received) + ": " + problem;
            }
        }
        ++received;
        bytes += size;
        if (received == round.count) {
            const std::string name = "round " + std::to_string(current + 1);
            Report(problem.empty() ? "relay-check ok " + name + " messages " + std::to_string(received) +
                                         " bytes " + std::to_string(bytes)
                                   : "relay-check failed " + name + ": " + problem);
            ++current;
            received = 0;
            bytes = 0;
            problem.clear();
        }
        return true;
    }

private:
    const RoundMessages& MessagesOf(const RelayRound& round) {
        auto& entry = made[{round.size, round.compressible}];
        if (!entry) {
            entry = std::make_unique<RoundMessages>(round.size, round.compressible);
        }
        return *entry;
    }

    static void Report(const std::string& text) {
        const std::vector<uint8_t> message = ServerLogMessage(text);
        WriteAll(1, message.data(), message.size());
    }

    const std::vector<RelayRound> rounds;
    std::map<std::pair<int32_t, bool>, std::unique_ptr<RoundMessages>> made;
    size_t current = 0;
    uint32_t received = 0;
    uint64_t bytes = 0;
    std::string problem;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<RelayRound> rounds;
    size_t largest = 0;
    for (int i = 1; i < argc; ++i) {
        RelayRound round;
        if (!ParseRound(argv[i], round)) {
            std::fprintf(stderr, "mrdp-relay-consumer: bad round %s\n", argv[i]);
            return 2;
        }
        rounds.push_back(round);
        largest = std::max(largest, static_cast<size_t>(round.size));
    }
    Checker checker(rounds);

    // Always room for one whole message of the largest round and a chunk.
    std::vector<uint8_t> buffer(largest + ChunkBytes);
    size_t begin = 0;
    size_t end = 0;
    for (;;) {
        while (end - begin >= PipeMessageHeader::Size) {
            const int32_t length = wire::ReadI32(buffer.data() + begin + PipeMessageHeader::LengthOffset);
            if (length < PipeMessageHeader::Size || length > MaxMessageLength) {
                std::fprintf(stderr, "mrdp-relay-consumer: bad length %d\n", length);
                return 3;
            }
            if (end - begin < static_cast<size_t>(length)) {
                if (static_cast<size_t>(length) > buffer.size()) {
                    buffer.resize(static_cast<size_t>(length) + ChunkBytes);
                }
                break;
            }
            checker.Take(buffer.data() + begin, static_cast<size_t>(length));
            begin += static_cast<size_t>(length);
        }
        if (begin == end) {
            begin = end = 0;
        } else if (buffer.size() - end < ChunkBytes) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        const long got = ReadSome(0, buffer.data() + end, buffer.size() - end);
        if (got <= 0) {
            return 0;
        }
        end += static_cast<size_t>(got);
    }
}
