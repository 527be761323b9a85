// Server program of the relay benchmark's sending side. Every control code
// (type 7 on channel 0) that reaches its input starts the next of the rounds
// named on its command line, and it writes that round's messages on channel 1
// as fast as its output takes them, or at the round's rate: then in a burst
// every millisecond. It ends when its input ends.
//
//   mrdp-relay-generator ROUND...     ROUND: SIZE/KIND/COUNT
#include <cstdio>
#include <vector>

#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"
#include "round_writer.h"

using namespace mirel_rdp;
using namespace mirel_rdp::bench;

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
            if (!WriteRound(rounds[next++], batch,
                            [](const uint8_t* bytes, size_t size) { return WriteAll(1, bytes, size); })) {
                return 4;
            }
        }
        message.resize(PipeMessageHeader::Size);
    }
    return 0;
}
