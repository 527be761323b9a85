// Server program of the latency benchmark's far side: every message on the
// ping channel goes straight back as it came; everything else is read and
// dropped. It ends when its input ends.
//
//   mrdp-latency-echo
#include <vector>

#include "latency_rounds.h"
#include "pipe_io.h"
#include "protocol/pipe_message.h"

using namespace mirel_rdp;
using namespace mirel_rdp::bench;

int main() {
    KeepRunningOnBrokenPipes();
    std::vector<uint8_t> message(PipeMessageHeader::Size);
    while (ReadExactly(0, message.data(), PipeMessageHeader::Size)) {
        const PipeMessageHeader header = ReadPipeMessageHeader(message.data());
        if (header.length < PipeMessageHeader::Size || header.length > MaxMessageLength) {
            return 3;
        }
        message.resize(static_cast<size_t>(header.length));
        if (!ReadExactly(0, message.data() + PipeMessageHeader::Size, message.size() - PipeMessageHeader::Size)) {
            break;
        }
        if (header.channel == PingChannel && !WriteAll(1, message.data(), message.size())) {
            return 4;
        }
        message.resize(PipeMessageHeader::Size);
    }
    return 0;
}
