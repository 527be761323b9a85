// Server program of the two-way relay benchmark, full duplex: its reader
// (the main thread) checks what the other side generates while a writer
// thread beside it generates this side's rounds, so that it keeps reading
// its input however long its output is blocked. Every control code (type 7
// on channel 0) takes the next round of the list; where this side generates
// it, the writer writes its messages on channel 1. The reports of the rounds
// it checks (see round_checker.h) go out through the writer, between its
// batches: the reader never writes, so it never waits on the output. It
// ends when its input ends. With --stall it stands for a slow server: after
// the first control code it reads nothing for that many seconds.
//
//   mrdp-relay-duplex SIDE [--stall SECONDS] ROUND...
//   SIDE: a or b; ROUND: WHO:SIZE/KIND/COUNT
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duplex_rounds.h"
#include "message_stream.h"
#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"
#include "round_checker.h"
#include "round_writer.h"

using namespace mirel_rdp;
using namespace mirel_rdp::bench;

namespace {

// What the reader hands the writer: rounds to generate and reports to send.
class WriterWork {
public:
    void AddRound(const RelayRound& round) {
        std::lock_guard<std::mutex> guard(lock);
        rounds.push_back(round);
        changed.notify_one();
    }
    void AddReport(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(ServerLogMessage(text));
        changed.notify_one();
    }
    void EndInput() {
        std::lock_guard<std::mutex> guard(lock);
        inputEnded = true;
        changed.notify_one();
    }

    // The writer thread: runs until the input has ended and everything is
    // written, or a write fails.
    void Write() {
        std::vector<uint8_t> batch;
        const auto write = [this](const uint8_t* bytes, size_t size) {
            return WriteReports() && WriteAll(1, bytes, size);
        };
        for (;;) {
            RelayRound round;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [this] { return !rounds.empty() || !reports.empty() || inputEnded; });
                if (rounds.empty()) {
                    const bool ended = inputEnded && reports.empty();
                    guard.unlock();
                    if (ended || !WriteReports()) {
                        return;
                    }
                    continue;
                }
                round = rounds.front();
                rounds.pop_front();
            }
            if (!WriteRound(round, batch, write) || !WriteReports()) {
                return;
            }
        }
    }

private:
    bool WriteReports() {
        std::vector<std::vector<uint8_t>> due;
        {
            std::lock_guard<std::mutex> guard(lock);
            due.swap(reports);
        }
        for (const std::vector<uint8_t>& report : due) {
            if (!WriteAll(1, report.data(), report.size())) {
                return false;
            }
        }
        return true;
    }

    // lock guards everything below: the reader and the writer thread.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<RelayRound> rounds;
    std::vector<std::vector<uint8_t>> reports;
    bool inputEnded = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string side = argc > 1 ? argv[1] : "";
    if (side != "a" && side != "b") {
        std::fprintf(stderr, "usage: mrdp-relay-duplex a|b [--stall SECONDS] WHO:SIZE/KIND/COUNT...\n");
        return 2;
    }
    const bool sideA = side == "a";
    int first = 2;
    int stallSeconds = 0;
    if (argc > 3 && std::string(argv[2]) == "--stall") {
        stallSeconds = std::atoi(argv[3]);
        first = 4;
    }
    std::vector<DuplexRound> rounds;
    size_t largest = 0;
    for (int i = first; i < argc; ++i) {
        DuplexRound round;
        if (!ParseDuplexRound(argv[i], round)) {
            std::fprintf(stderr, "mrdp-relay-duplex: bad round %s\n", argv[i]);
            return 2;
        }
        rounds.push_back(round);
        largest = std::max(largest, static_cast<size_t>(round.round.size));
    }

    WriterWork work;
    std::thread writer([&work] { work.Write(); });
    RoundChecker checker(RoundsFrom(rounds, !sideA),
                         [&work](const std::string& text) { work.AddReport(text); });
    MessageStream input(0, largest);
    const uint8_t* message = nullptr;
    size_t size = 0;
    size_t next = 0;
    while (input.Next(message, size)) {
        const bool control = wire::ReadU16(message + PipeMessageHeader::ChannelOffset) == 0 &&
                             wire::ReadU16(message + PipeMessageHeader::TypeOffset) == ControlCodeType;
        if (!control) {
            checker.Take(message, size);
        } else if (next < rounds.size()) {
            const DuplexRound& round = rounds[next++];
            if (sideA ? round.fromA : round.fromB) {
                work.AddRound(round.round);
            }
            if (next == 1 && stallSeconds > 0) {
                std::this_thread::sleep_for(std::chrono::seconds(stallSeconds));
            }
        }
    }
    work.EndInput();
    writer.join();
    return 0;
}
