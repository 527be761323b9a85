// Server program of the relay benchmark's receiving side. It checks every
// message on channel 1 against the rounds named on its command line, taken
// in order, and after the last message of each round writes a report, a log
// text message on channel 0 (see round_checker.h). Channel-0 messages are
// ignored. It reads in large chunks, so that it is never what limits the
// relay, and ends when its input ends.
//
//   mrdp-relay-consumer ROUND...     ROUND: SIZE/KIND/COUNT
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "message_stream.h"
#include "pipe_io.h"
#include "relay_rounds.h"
#include "round_checker.h"

using namespace mirel_rdp;
using namespace mirel_rdp::bench;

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
    RoundChecker checker(rounds, [](const std::string& text) {
        const std::vector<uint8_t> message = ServerLogMessage(text);
        WriteAll(1, message.data(), message.size());
    });
    MessageStream input(0, largest);
    const uint8_t* message = nullptr;
    size_t size = 0;
    while (input.Next(message, size)) {
        checker.Take(message, size);
    }
    return 0;
}
