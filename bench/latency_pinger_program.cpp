// Server program of the latency benchmark's measuring side. On the first
// control code (type 7 on channel 0) it sends COUNT pings of SIZE bytes on
// the ping channel, each once the echo of the one before has come back, and
// times each round trip. With STREAM above 0, a thread of its own writes
// messages of STREAM bytes on the stream channel meanwhile, as fast as its
// output takes them. Then it writes its figures as a log text and reads on
// until its input ends. With `joined` (its output is the echo's input, with
// nobody between them to take the report out) it writes the figures to its
// descriptor 3 instead and ends: its input, the echo's output, ends only
// after its own output.
//
//   mrdp-latency-pinger SIZE compressible|random COUNT STREAM [joined]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "latency_rounds.h"
#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"

using namespace mirel_rdp;
using namespace mirel_rdp::bench;

namespace {

using Clock = std::chrono::steady_clock;

// The ping and the stream threads both write: a message goes out whole.
std::mutex outputLock;
// A ping waits for the lock: the stream lets it go first, since a mutex
// owes no turn to the thread that asked first.
std::atomic<bool> pingWaiting{false};

bool WriteMessage(const std::vector<uint8_t>& message) {
    const std::lock_guard<std::mutex> guard(outputLock);
    return WriteAll(1, message.data(), message.size());
}

bool ReadMessage(std::vector<uint8_t>& message) {
    message.resize(PipeMessageHeader::Size);
    if (!ReadExactly(0, message.data(), PipeMessageHeader::Size)) {
        return false;
    }
    const PipeMessageHeader header = ReadPipeMessageHeader(message.data());
    if (header.length < PipeMessageHeader::Size || header.length > MaxMessageLength) {
        return false;
    }
    message.resize(static_cast<size_t>(header.length));
    return ReadExactly(0, message.data() + PipeMessageHeader::Size, message.size() - PipeMessageHeader::Size);
}

}  // namespace

int main(int argc, char** argv) {
    KeepRunningOnBrokenPipes();
    const bool joined = argc == 6 && std::string(argv[5]) == "joined";
    if (argc != 5 && !joined) {
        std::fprintf(stderr, "usage: mrdp-latency-pinger SIZE compressible|random COUNT STREAM [joined]\n");
        return 2;
    }
    const int32_t size = std::atoi(argv[1]);
    const bool compressible = std::string(argv[2]) == "compressible";
    const long count = std::atol(argv[3]);
    const int32_t streamSize = std::atoi(argv[4]);
    if (size < PipeMessageHeader::Size || count <= 0 || streamSize < 0) {
        std::fprintf(stderr, "mrdp-latency-pinger: bad arguments\n");
        return 2;
    }

    std::vector<uint8_t> message;
    while (ReadMessage(message)) {
        const PipeMessageHeader header = ReadPipeMessageHeader(message.data());
        if (header.channel == 0 && header.type == ControlCodeType) {
            break;
        }
    }

    std::atomic<bool> pinging{true};
    std::atomic<int> streamed{0};
    std::thread stream;
    if (streamSize > 0) {
        stream = std::thread([&] {
            std::vector<uint8_t> bulk = RoundMessages(streamSize, true).Base();
            wire::WriteU16(bulk.data() + PipeMessageHeader::ChannelOffset, StreamChannel);
            while (pinging) {
                while (pingWaiting) {
                    std::this_thread::yield();
                }
                if (!WriteMessage(bulk)) {
                    break;
                }
                ++streamed;
            }
        });
        // The pings sample a stream in full flow, spread over several of its
        // messages rather than all behind the first.
        while (streamed < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const auto spacing = std::chrono::milliseconds(streamSize > 0 ? 20 : 0);

    const RoundMessages pings(size, compressible);
    std::vector<uint8_t> ping(pings.Base().size());
    std::vector<double> roundTrips;
    roundTrips.reserve(static_cast<size_t>(count));
    bool ok = true;
    for (long sequence = 0; ok && sequence < count; ++sequence) {
        pings.Write(static_cast<uint32_t>(sequence), ping.data());
        const Clock::time_point sent = Clock::now();
        pingWaiting = true;
        ok = WriteMessage(ping);
        pingWaiting = false;
        bool echoed = false;
        while (ok && !echoed) {
            ok = ReadMessage(message);
            const PipeMessageHeader header = ReadPipeMessageHeader(message.data());
            echoed = ok && header.channel == PingChannel && header.id == static_cast<int32_t>(sequence);
        }
        if (echoed) {
            roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        std::this_thread::sleep_until(sent + spacing);
    }
    pinging = false;
    if (stream.joinable()) {
        stream.join();
    }
    if (ok) {
        const std::vector<uint8_t> report = ServerLogMessage(FormatLatencyReport(FiguresOf(roundTrips)));
        if (joined) {
            return WriteAll(3, report.data(), report.size()) ? 0 : 4;
        }
        WriteMessage(report);
    }
    while (!joined && ReadMessage(message)) {
    }
    return ok ? 0 : 4;
}
