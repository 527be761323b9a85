// Server program of the latency benchmark's measuring side. On the first
// control code (type 7 on channel 0) it sends COUNT pings of SIZE bytes on
// the ping channel, each once the echo of the one before has come back, and
// times each round trip. With STREAM above 0, a thread of its own writes
// messages of STREAM bytes on the stream channel meanwhile, as fast as its
// output takes them; a ping then waits for the message being written, and
// that wait for its turn is timed too, as part of the round trip. Then it
// writes its figures as a log text and reads on until its input ends. With
// `joined` (its output is the echo's input, with nobody between them to take
// the report out) it writes the figures to its descriptor 3 instead and
// ends: its input, the echo's output, ends only after its own output.
//
//   mrdp-latency-pinger SIZE compressible|random COUNT STREAM [joined]
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// What the stream thread and the main thread tell each other: a ping waits
// for the output (the stream lets it go first, since a mutex owes no turn to
// the thread that asked first), and how many stream messages are out.
class StreamTurns {
public:
    void PingWaits(bool waits) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            pingWaiting = waits;
        }
        changed.notify_all();
    }
    void WaitForNoPing() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return !pingWaiting; });
    }
    void Streamed(bool ended) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            ++streamed;
            streamEnded = streamEnded || ended;
        }
        changed.notify_all();
    }
    void WaitForStreamed(int count) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return streamed >= count || streamEnded; });
    }

private:
    std::mutex lock;  // the stream thread and the main thread
    std::condition_variable changed;
    bool pingWaiting = false;
    int streamed = 0;
    bool streamEnded = false;
};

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
    StreamTurns turns;
    std::thread stream;
    if (streamSize > 0) {
        stream = std::thread([&] {
            std::vector<uint8_t> bulk = RoundMessages(streamSize, true).Base();
            wire::WriteU16(bulk.data() + PipeMessageHeader::ChannelOffset, StreamChannel);
            bool written = true;
            while (pinging && written) {
                turns.WaitForNoPing();
                written = WriteMessage(bulk);
                turns.Streamed(!written);
            }
        });
        // The pings sample a stream in full flow, spread over several of its
        // messages rather than all behind the first.
        turns.WaitForStreamed(2);
    }
    const auto spacing = std::chrono::milliseconds(streamSize > 0 ? 20 : 0);

    const RoundMessages pings(size, compressible);
    std::vector<uint8_t> ping(pings.Base().size());
    std::vector<double> roundTrips;
    std::vector<double> waitsForTurn;
    roundTrips.reserve(static_cast<size_t>(count));
    waitsForTurn.reserve(static_cast<size_t>(count));
    bool ok = true;
    for (long sequence = 0; ok && sequence < count; ++sequence) {
        pings.Write(static_cast<uint32_t>(sequence), ping.data());
        const Clock::time_point sent = Clock::now();
        if (stream.joinable()) {
            turns.PingWaits(true);
        }
        ok = WriteMessage(ping);
        const Clock::time_point written = Clock::now();
        if (stream.joinable()) {
            turns.PingWaits(false);
        }
        bool echoed = false;
        while (ok && !echoed) {
            ok = ReadMessage(message);
            const PipeMessageHeader header = ReadPipeMessageHeader(message.data());
            echoed = ok && header.channel == PingChannel && header.id == static_cast<int32_t>(sequence);
        }
        if (echoed) {
            roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
            waitsForTurn.push_back(std::chrono::duration<double, std::micro>(written - sent).count());
        }
        std::this_thread::sleep_until(sent + spacing);
    }
    pinging = false;
    if (stream.joinable()) {
        stream.join();
    }
    if (ok) {
        const std::vector<uint8_t> report =
            ServerLogMessage(FormatLatencyReport(FiguresOf(roundTrips, waitsForTurn)));
        if (joined) {
            return WriteAll(3, report.data(), report.size()) ? 0 : 4;
        }
        WriteMessage(report);
    }
    while (!joined && ReadMessage(message)) {
    }
    return ok ? 0 : 4;
}
