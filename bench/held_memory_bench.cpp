// Memory the allocator keeps after a burst: two clients in this process
// relayed into each other's RecvPacket, each with the full-duplex relay
// program, take a backlog of about 32 MiB of 1000-byte messages for a slow
// server (b's program reads nothing for its first 5 seconds), then one
// 100 MiB random and one 100 MiB compressible message each way at once, and
// rest. The table gives, at each moment, what is resident, what the
// allocator has handed out and not had back, and what it has had back and
// keeps (glibc's mallinfo2, malloc_info and /proc/self/smaps), up to the
// last Release and a malloc_trim after it.
//
//   mrdp-bench-held-memory [--out DIR]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allocator_memory.h"
#include "duplex_rounds.h"
#include "library_duplex.h"
#include "pipe_io.h"
#include "process_memory.h"

namespace mirel_rdp::bench {
namespace {

constexpr int32_t LargeMessage = 100 << 20;
constexpr int StallSeconds = 5;
constexpr auto Rest = std::chrono::seconds(3);

struct BurstRound {
    DuplexRound round;
    const char* after;
};

const std::vector<BurstRound>& Burst() {
    static const std::vector<BurstRound> rounds{
        {{{1000, true, 34000}, true, false}, "after the backlog for the slow server"},
        {{{LargeMessage, false, 1}, true, true}, "after 100 MiB random each way"},
        {{{LargeMessage, true, 1}, true, true}, "after 100 MiB compressible each way"},
    };
    return rounds;
}

std::vector<DuplexRound> Rounds() {
    std::vector<DuplexRound> rounds;
    for (const BurstRound& each : Burst()) {
        rounds.push_back(each.round);
    }
    return rounds;
}

// The highest of each figure over the burst, sampled every 20 ms.
class PeakSampler {
public:
    PeakSampler() : thread([this] { Run(); }) {}
    ~PeakSampler() { Stop(); }

    AllocatorMemory Stop() {
        if (thread.joinable()) {
            running = false;
            thread.join();
        }
        return peak;
    }

private:
    void Run() {
        while (running) {
            const AllocatorMemory now = ReadAllocatorMemory();
            peak.residentKiB = std::max(peak.residentKiB, now.residentKiB);
            peak.inUseKiB = std::max(peak.inUseKiB, now.inUseKiB);
            peak.mappedInUseKiB = std::max(peak.mappedInUseKiB, now.mappedInUseKiB);
            peak.largeBuffersKiB = std::max(peak.largeBuffersKiB, now.largeBuffersKiB);
            peak.keptLargeKiB = std::max(peak.keptLargeKiB, now.keptLargeKiB);
            peak.heldFreeKiB = std::max(peak.heldFreeKiB, now.heldFreeKiB);
            peak.arenas = std::max(peak.arenas, now.arenas);
            peak.arenaKiB = std::max(peak.arenaKiB, now.arenaKiB);
            peak.heapResidentKiB = std::max(peak.heapResidentKiB, now.heapResidentKiB);
            peak.anonymousResidentKiB = std::max(peak.anonymousResidentKiB, now.anonymousResidentKiB);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::atomic<bool> running{true};
    // The sampling thread until Stop has joined it.
    AllocatorMemory peak;
    std::thread thread;
};

std::string Row(const char* moment, const AllocatorMemory& memory) {
    char row[512];
    std::snprintf(
        row, sizeof row, "| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %d | %.0f | %.0f | %.0f |\n",
        moment, memory.residentKiB / 1024.0, memory.largeBuffersKiB / 1024.0, memory.keptLargeKiB / 1024.0,
        memory.inUseKiB / 1024.0, memory.mappedInUseKiB / 1024.0, memory.heldFreeKiB / 1024.0, memory.arenas,
        memory.arenaKiB / 1024.0, memory.heapResidentKiB / 1024.0, memory.anonymousResidentKiB / 1024.0);
    return row;
}

int Main(int argc, char** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::fprintf(stderr, "usage: mrdp-bench-held-memory [--out DIR]\n");
            return 2;
        }
    }
    KeepRunningOnBrokenPipes();
    std::string table =
        "| Moment | Resident MiB | Large buffers MiB | of which kept for reuse MiB | malloc in use MiB | "
        "of which mapped alone MiB | Freed and held MiB | Arenas | Arena MiB | [heap] resident MiB | "
        "Anonymous resident MiB |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    table += Row("before the clients", ReadAllocatorMemory());
    bool ok = true;
    auto relay = std::make_unique<LibraryDuplex>("mrdp-relay-duplex", Rounds(),
                                                 "--stall " + std::to_string(StallSeconds));
    ok = relay->Ready();
    {
        PeakSampler sampler;
        uint8_t code = 0;
        for (const BurstRound& each : Burst()) {
            if (!ok) {
                break;
            }
            const DuplexRoundResult result = relay->RunRound(++code, each.round.fromA, each.round.fromB);
            if (!result.ok) {
                std::fprintf(stderr, "mrdp-bench-held-memory: %s\n", result.report.c_str());
                ok = false;
            }
            table += Row(each.after, ReadAllocatorMemory());
        }
        AllocatorMemory peak = sampler.Stop();
        peak.residentKiB = ReadProcessMemory().peakKiB;
        table += Row("peak of the burst (resident: VmHWM; the rest: highest sample)", peak);
    }
    std::this_thread::sleep_for(Rest);
    table += Row("at rest, 3 s after the burst", ReadAllocatorMemory());
    relay->Stop();
    table += Row("after StopServer", ReadAllocatorMemory());
    relay.reset();
    table += Row("after the last Release", ReadAllocatorMemory());
    malloc_trim(0);
    table += Row("after malloc_trim(0)", ReadAllocatorMemory());
    std::printf(
        "\nMemory after a burst (a backlog of ~32 MiB of 1000-byte messages for a server that reads nothing "
        "for %d s, then 100 MiB random and 100 MiB compressible each way at once; two clients in this "
        "process):\n\n%s",
        StallSeconds, table.c_str());
    if (!out.empty()) {
        std::ofstream(out + "/held_memory.md") << table;
    }
    if (!ok) {
        std::printf("\nThe burst did not arrive intact: see the lines above.\n");
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace mirel_rdp::bench

int main(int argc, char** argv) {
    return mirel_rdp::bench::Main(argc, argv);
}
