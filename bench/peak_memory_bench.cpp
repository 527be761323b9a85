// Peak memory for one message of the largest size (200 MiB) on each side,
// and for a peer faster than the server program: 400 MB of 1000-byte
// messages, and 12 messages of 200 MiB, sent while the receiving server
// program reads nothing for its first 10 seconds. Each side is a child
// process of its own, so that its high-water mark is its alone: the sending
// child runs client A with the generator and writes every packet into a
// pipe, the receiving child reads them from there into client B's
// RecvPacket, whose consumer checks every message. A third child feeds one
// hostile packet to a client and measures what it allocates.
//
//   mrdp-bench-peak-memory [--out DIR] [--kinds random,compressible,slow-small,slow-large]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/kit/quiet_observer.h"
#include "mirel_rdp/IMRDPClient.h"
#include "pipe_io.h"
#include "process_memory.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"
#include "spawned_child.h"
#include "transport/peer_packet.h"

namespace mirel_rdp::bench {
namespace {

constexpr int32_t MessageSize = MaxMessageLength;
constexpr int PacketFd = 3;
// Generous: a slow machine is no failure, only a stuck side is.
constexpr auto Timeout = std::chrono::minutes(15);

// Remembers the events a side waits for.
class SideObserver : public kit::QuietObserver {
public:
    void onStart() override {
        Note([this] { started = true; });
    }
    void onSendData(int channel, const char* packet, int length, int) override {
        if (!WriteAll(PacketFd, packet, static_cast<size_t>(length))) {
            Note([this] { broken = true; });
            return;
        }
        const uint16_t flags =
            wire::ReadU16(reinterpret_cast<const uint8_t*>(packet) + PeerPacketHeader::FlagsOffset);
        if (channel != 0 && (flags & FlagLast)) {
            Note([this] { ++messagesSent; });
        }
    }
    void onLog(const char* text, int length) override {
        const std::string line(text, static_cast<size_t>(length > 0 ? length : 0));
        Note([&] {
            if (line.rfind(ReportPrefix, 0) == 0) {
                report = line;
            } else {
                libraryLines.push_back(line);
            }
        });
    }

    template <typename Condition>
    bool WaitFor(Condition condition) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, Timeout, [&] { return condition() || broken; }) && !broken;
    }

    // lock guards the fields below: the client's threads and the main thread.
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    uint32_t messagesSent = 0;
    bool broken = false;
    std::string report;
    // Shown when the side fails.
    std::vector<std::string> libraryLines;

private:
    template <typename Change>
    void Note(Change change) {
        std::lock_guard<std::mutex> guard(lock);
        change();
        changed.notify_all();
    }
};

// A server program that starts only after `delaySeconds`, reading nothing
// meanwhile.
std::string ServerCommand(const char* program, const std::string& round, int delaySeconds) {
    const std::string command = ProgramPath(program) + " " + round;
    if (delaySeconds == 0) {
        return command;
    }
    return "/bin/sh -c \"sleep " + std::to_string(delaySeconds) + "; exec " + command + "\"";
}

void PrintResult(SideObserver& observer, const ProcessMemory& before, const ProcessMemory& after, bool ok) {
    if (!ok) {
        std::lock_guard<std::mutex> guard(observer.lock);
        for (const std::string& line : observer.libraryLines) {
            std::fprintf(stderr, "  %s", line.c_str());
        }
    }
    std::printf("%llu %llu %s\n", static_cast<unsigned long long>(before.residentKiB),
                static_cast<unsigned long long>(after.peakKiB), ok ? "ok" : "failed");
    std::fflush(stdout);
}

int SendingSide(const std::string& round) {
    const ProcessMemory before = ReadProcessMemory();
    SideObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    client->StartServer(ServerCommand("mrdp-relay-generator", round, 0).c_str(), false);
    bool ok = observer.WaitFor([&] { return observer.started; });
    if (ok) {
        RelayRound parsed;
        ParseRound(round, parsed);
        client->SendControlCode(1);
        ok = observer.WaitFor([&] { return observer.messagesSent >= parsed.count; });
    }
    const ProcessMemory after = ReadProcessMemory();
    close(PacketFd);
    client->StopServer();
    client->Release();
    PrintResult(observer, before, after, ok);
    return ok ? 0 : 1;
}

int ReceivingSide(const std::string& round, int delaySeconds) {
    const ProcessMemory before = ReadProcessMemory();
    SideObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    client->StartServer(ServerCommand("mrdp-relay-consumer", round, delaySeconds).c_str(), false);
    bool ok = observer.WaitFor([&] { return observer.started; });
    std::vector<uint8_t> packet(MaxPacketLength);
    while (ok && ReadExactly(PacketFd, packet.data(), PeerPacketHeader::Size)) {
        const int32_t length = wire::ReadI32(packet.data() + PeerPacketHeader::LengthOffset);
        if (length < PeerPacketHeader::Size || length > MaxPacketLength ||
            !ReadExactly(PacketFd, packet.data() + PeerPacketHeader::Size,
                         static_cast<size_t>(length - PeerPacketHeader::Size))) {
            ok = false;
            break;
        }
        client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
    }
    ok = ok && observer.WaitFor([&] { return !observer.report.empty(); });
    ok = ok && observer.report.rfind("relay-check ok", 0) == 0;
    if (!ok && !observer.report.empty()) {
        std::fprintf(stderr, "  %s\n", observer.report.c_str());
    }
    const ProcessMemory after = ReadProcessMemory();
    client->StopServer();
    client->Release();
    PrintResult(observer, before, after, ok);
    return ok ? 0 : 1;
}

// One packet of 40 bytes whose gzip trailer claims the largest size: what
// the receiving client allocates for it before inflate finds it wanting.
int HostilePacketSide(const std::string& round) {
    SideObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    // Packets that arrive while no server program runs are dropped unread,
    // so the packet would never reach the inflate it is meant to test.
    client->StartServer(ServerCommand("mrdp-relay-consumer", round, 0).c_str(), false);
    const bool started = observer.WaitFor([&] { return observer.started; });
    // Taken once the server runs, so that the figure is the packet's alone.
    const ProcessMemory before = ReadProcessMemory();
    if (!started) {
        client->Release();
        PrintResult(observer, before, ReadProcessMemory(), false);
        return 1;
    }
    std::vector<uint8_t> packet(40, 0);
    PeerPacketHeader header;
    header.length = static_cast<int32_t>(packet.size());
    header.channel = RelayChannel;
    header.flags = FlagFirst | FlagLast | FlagCompressed;
    header.sizeOrCount = 1;
    WritePeerPacketHeader(packet.data(), header);
    packet[16] = 0x1F;
    packet[17] = 0x8B;
    wire::WriteU32(packet.data() + packet.size() - 4, static_cast<uint32_t>(MaxMessageLength));
    client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
    const ProcessMemory after = ReadProcessMemory();
    bool dropped = false;
    {
        std::lock_guard<std::mutex> guard(observer.lock);
        for (const std::string& line : observer.libraryLines) {
            dropped = dropped || line.find("uncompress") != std::string::npos;
        }
    }
    client->StopServer();
    client->Release();
    PrintResult(observer, before, after, dropped);
    return dropped ? 0 : 1;
}

struct SideResult {
    std::string kind;
    std::string side;
    double beforeMiB = 0;
    double peakMiB = 0;
    bool ok = false;
};

std::string ReadAll(int fd) {
    std::string text;
    char chunk[512];
    long got;
    while ((got = ReadSome(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

SideResult ParseSide(const std::string& kind, const std::string& side, const std::string& output) {
    SideResult result{kind, side};
    unsigned long long before = 0;
    unsigned long long peak = 0;
    char status[16] = {};
    if (std::sscanf(output.c_str(), "%llu %llu %15s", &before, &peak, status) == 3) {
        result.beforeMiB = before / 1024.0;
        result.peakMiB = peak / 1024.0;
        result.ok = std::string(status) == "ok";
    }
    return result;
}

// One pair of sides: what the generator sends and how long the receiving
// server program waits before it reads.
struct Case {
    std::string name;
    std::string label;
    RelayRound round;
    int delaySeconds;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases{
        {"random", "200 MiB random", {MessageSize, false, 1}, 0},
        {"compressible", "200 MiB compressible", {MessageSize, true, 1}, 0},
        {"slow-small",
         "400 MB of 1000-byte messages, server reads nothing for 10 s",
         {1000, true, 400000},
         10},
        {"slow-large",
         "12 x 200 MiB compressible, server reads nothing for 10 s",
         {MessageSize, true, 12},
         10},
    };
    return cases;
}

int Main(int argc, char** argv) {
    std::string out;
    // slow-large is left out by default: its sending side compresses 2.4 GB
    // at level 9, which takes minutes.
    std::vector<std::string> kinds{"random", "compressible", "slow-small"};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--side" && i + 1 < argc && std::string(argv[i + 1]) == "hostile") {
            return HostilePacketSide(FormatRound(Cases().front().round));
        }
        if (argument == "--side" && i + 3 < argc) {
            // The packet pipe is for this side alone, not for its server.
            fcntl(PacketFd, F_SETFD, FD_CLOEXEC);
            const std::string side = argv[i + 1];
            const std::string round = argv[i + 2];
            return side == "send" ? SendingSide(round) : ReceivingSide(round, std::atoi(argv[i + 3]));
        }
        if (argument == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (argument == "--kinds" && i + 1 < argc) {
            kinds.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                kinds.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else {
            std::fprintf(stderr,
                         "usage: mrdp-bench-peak-memory [--out DIR] "
                         "[--kinds random,compressible,slow-small,slow-large]\n");
            return 2;
        }
    }
    KeepRunningOnBrokenPipes();

    // All sides run at once; each measures only itself.
    struct Pair {
        const Case* what;
        std::unique_ptr<SpawnedChild> sender;
        std::unique_ptr<SpawnedChild> receiver;
    };
    std::vector<Pair> pairs;
    const std::string self = ProgramPath("mrdp-bench-peak-memory");
    for (const Case& c : Cases()) {
        if (std::find(kinds.begin(), kinds.end(), c.name) == kinds.end()) {
            continue;
        }
        int line[2];
        if (pipe2(line, O_CLOEXEC) != 0) {
            return 1;
        }
        const std::string round = FormatRound(c.round);
        Pair pair{&c};
        pair.receiver = std::make_unique<SpawnedChild>(
            std::vector<std::string>{self, "--side", "receive", round, std::to_string(c.delaySeconds)},
            line[0]);
        pair.sender = std::make_unique<SpawnedChild>(
            std::vector<std::string>{self, "--side", "send", round, "0"}, line[1]);
        close(line[0]);
        close(line[1]);
        pair.receiver->CloseInput();
        pair.sender->CloseInput();
        pairs.push_back(std::move(pair));
    }
    std::vector<SideResult> results;
    {
        SpawnedChild hostile(std::vector<std::string>{self, "--side", "hostile"});
        hostile.CloseInput();
        results.push_back(ParseSide("hostile", "receiving", ReadAll(hostile.output)));
    }
    for (Pair& pair : pairs) {
        results.push_back(ParseSide(pair.what->label, "sending", ReadAll(pair.sender->output)));
        results.push_back(ParseSide(pair.what->label, "receiving", ReadAll(pair.receiver->output)));
    }
    pairs.clear();

    const double messageMiB = MessageSize / 1048576.0;
    std::string table =
        "| Message | Side | Resident before | Peak resident | Peak - before | Peak - before, in messages |\n"
        "|---|---|---:|---:|---:|---:|\n";
    bool ok = true;
    for (const SideResult& result : results) {
        char row[256];
        const std::string what = result.kind == "hostile" ? "40-byte packet claiming 200 MiB" : result.kind;
        std::snprintf(row, sizeof row, "| %s | %s%s | %.0f MiB | %.0f MiB | %.0f MiB | %.2f |\n",
                      what.c_str(), result.side.c_str(), result.ok ? "" : " (FAILED)", result.beforeMiB,
                      result.peakMiB, result.peakMiB - result.beforeMiB,
                      (result.peakMiB - result.beforeMiB) / messageMiB);
        table += row;
        ok = ok && result.ok;
    }
    std::printf(
        "\nPeak memory (VmHWM of the process that hosts the client; a 200 MiB message is 1.00):\n\n%s",
        table.c_str());
    if (!out.empty()) {
        std::ofstream(out + "/peak_memory.md") << table;
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace mirel_rdp::bench

int main(int argc, char** argv) {
    return mirel_rdp::bench::Main(argc, argv);
}
