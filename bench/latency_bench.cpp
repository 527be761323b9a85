// What an interactive user feels: the round trip of one message while
// nothing else moves, and while a stream of large messages runs on another
// channel, side by side in one run:
//   library    pinger program -> client A -> client B's RecvPacket (called
//              from A's onSendData, as a host does) -> echo program, and
//              back the same way;
//   raw relay  pinger -> one thread per direction that reads what the pipe
//              holds and writes each whole message on in one write -> echo,
//              through the same pipe hops: the strongest relay this machine
//              allows;
//   joined     pinger -> echo -> pinger, each one's output the other's
//              input: no relay at all, the floor of the two programs and
//              their pipes.
// The pinger times every round trip itself and reports p50, p99, p99.9 and
// the largest, in microseconds. The cases with a stream run once with the
// default compression pool and once with one compression thread.
//
//   mrdp-bench-latency [--scale FACTOR] [--case NAME] [--path library|raw|joined]
//
// --case and --path run one case and one path alone, for counting its
// system calls and context switches from outside (perf stat, strace -c).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/kit/quiet_observer.h"
#include "latency_rounds.h"
#include "mirel_rdp/IMRDPClient.h"
#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"
#include "spawned_child.h"
#include "transport/deflate_states.h"
#include "transport/large_buffer.h"
#include "transport/peer_sender.h"

namespace mirel_rdp::bench {
namespace {

constexpr auto ReportWait = std::chrono::seconds(300);

struct LatencyCase {
    const char* name;
    int32_t size;
    bool compressible;
    long count;
    int32_t stream;
    // Compression threads of the library's pool; 0: its default.
    int poolThreads;
};

const LatencyCase Cases[] = {
    {"64 B", 64, false, 4000, 0, 0},
    {"1000 B", 1000, false, 4000, 0, 0},
    {"16 KiB text", 16384, true, 2000, 0, 0},
    {"64 B beside 16 MiB text", 64, false, 60, 16 << 20, 0},
    {"64 B beside 16 MiB text, one compression thread", 64, false, 30, 16 << 20, 1},
};

std::vector<std::string> PingerArguments(const LatencyCase& shape, double scale) {
    const long count = std::max(10L, static_cast<long>(static_cast<double>(shape.count) * scale));
    return {ProgramPath("mrdp-latency-pinger"), std::to_string(shape.size),
            shape.compressible ? "compressible" : "random", std::to_string(count), std::to_string(shape.stream)};
}

std::vector<uint8_t> StartCode() {
    std::vector<uint8_t> start(PipeMessageHeader::Size + 1, 0);
    PipeMessageHeader header;
    header.length = static_cast<int32_t>(start.size());
    header.type = ControlCodeType;
    WritePipeMessageHeader(start.data(), header);
    return start;
}

std::string CommandLineOf(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        line += (line.empty() ? "" : " ") + argument;
    }
    return line;
}

// The pinger's report, from whichever thread sees it.
class ReportBox {
public:
    void Offer(const std::string& text) {
        LatencyFigures figures;
        if (!ParseLatencyReport(text, figures)) {
            return;
        }
        const std::lock_guard<std::mutex> guard(lock);
        report = figures;
        changed.notify_all();
    }
    std::optional<LatencyFigures> Wait() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, ReportWait, [this] { return report.has_value(); });
        return report;
    }

private:
    std::mutex lock;  // the thread that sees the report, and the bench's
    std::condition_variable changed;
    std::optional<LatencyFigures> report;
};

// Hands every packet straight to the other client, as a host does.
class RelayingSide : public kit::QuietObserver {
public:
    explicit RelayingSide(ReportBox& reports) : reports(reports) {}
    void onStart() override {
        const std::lock_guard<std::mutex> guard(lock);
        started = true;
        changed.notify_all();
    }
    void onSendData(int, const char* packet, int, int) override { peer->RecvPacket(-1, packet); }
    void onLog(const char* text, int length) override {
        reports.Offer(std::string(text, static_cast<size_t>(length)));
    }
    bool WaitStarted() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [this] { return started; });
    }

    IMRDPClient* peer = nullptr;

private:
    ReportBox& reports;
    std::mutex lock;  // the worker thread and the bench's
    std::condition_variable changed;
    bool started = false;
};

std::optional<LatencyFigures> ThroughLibrary(const LatencyCase& shape, double scale) {
    // The pool starts with the first client that needs it and ends with the
    // last client, so each case reads the setting afresh.
    if (shape.poolThreads > 0) {
        setenv("MIREL_RDP_COMPRESSION_THREADS", std::to_string(shape.poolThreads).c_str(), 1);
    } else {
        unsetenv("MIREL_RDP_COMPRESSION_THREADS");
    }
    ReportBox reports;
    RelayingSide pingerSide(reports);
    RelayingSide echoSide(reports);
    IMRDPClient* a = IMRDPClient::createNew(&pingerSide);
    IMRDPClient* b = IMRDPClient::createNew(&echoSide);
    pingerSide.peer = b;
    echoSide.peer = a;
    b->StartServer(ProgramPath("mrdp-latency-echo").c_str(), false);
    a->StartServer(CommandLineOf(PingerArguments(shape, scale)).c_str(), false);
    std::optional<LatencyFigures> figures;
    if (echoSide.WaitStarted() && pingerSide.WaitStarted()) {
        a->SendControlCode(1);
        figures = reports.Wait();
    }
    a->StopServer();
    b->StopServer();
    a->Release();
    b->Release();
    return figures;
}

// Moves whole messages from one pipe to another, each in one write; the
// pinger's report is taken out on the way.
void Forward(int from, int to, ReportBox* reports) {
    std::vector<uint8_t> buffer(1 << 20);
    size_t held = 0;
    for (;;) {
        if (held == buffer.size()) {
            buffer.resize(buffer.size() * 2);
        }
        const long got = ReadSome(from, buffer.data() + held, buffer.size() - held);
        if (got <= 0) {
            return;
        }
        held += static_cast<size_t>(got);
        size_t at = 0;
        while (held - at >= static_cast<size_t>(PipeMessageHeader::Size)) {
            const PipeMessageHeader header = ReadPipeMessageHeader(buffer.data() + at);
            const size_t length = static_cast<size_t>(header.length);
            if (length < static_cast<size_t>(PipeMessageHeader::Size)) {
                return;
            }
            if (held - at < length) {
                if (length > buffer.size()) {
                    buffer.resize(length);
                }
                break;
            }
            if (reports && header.channel == 0 && header.type == ServerLogType) {
                reports->Offer(std::string(reinterpret_cast<const char*>(buffer.data() + at + ServerLogTextArea),
                                           length - ServerLogTextArea));
            } else if (!WriteAll(to, buffer.data() + at, length)) {
                return;
            }
            at += length;
        }
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
    }
}

std::optional<LatencyFigures> ThroughRawRelay(const LatencyCase& shape, double scale) {
    ReportBox reports;
    SpawnedChild echo({ProgramPath("mrdp-latency-echo")});
    SpawnedChild pinger(PingerArguments(shape, scale));
    if (!echo.Started() || !pinger.Started()) {
        return std::nullopt;
    }
    std::thread out([&] { Forward(pinger.output, echo.input, &reports); });
    std::thread back([&] { Forward(echo.output, pinger.input, nullptr); });
    const std::vector<uint8_t> start = StartCode();
    std::optional<LatencyFigures> figures;
    if (WriteAll(pinger.input, start.data(), start.size())) {
        figures = reports.Wait();
    }
    pinger.CloseInput();
    pinger.Wait();
    out.join();
    echo.CloseInput();
    echo.Wait();
    back.join();
    return figures;
}

// The pinger's input is the echo's output and the other way round; the start
// code waits in the pinger's input before the echo is given it, and the
// report comes through the pinger's descriptor 3.
std::optional<LatencyFigures> ThroughJoinedPipes(const LatencyCase& shape, double scale) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> arguments = PingerArguments(shape, scale);
    arguments.push_back("joined");
    SpawnedChild pinger(arguments, report[1]);
    CloseDescriptor(report[1]);
    const std::vector<uint8_t> start = StartCode();
    if (!pinger.Started() || !WriteAll(pinger.input, start.data(), start.size())) {
        CloseDescriptor(report[0]);
        return std::nullopt;
    }
    SpawnedChild echo({ProgramPath("mrdp-latency-echo")}, pinger.output, pinger.input, -1);
    pinger.CloseInput();
    CloseDescriptor(pinger.output);
    std::optional<LatencyFigures> figures;
    std::vector<uint8_t> message(PipeMessageHeader::Size);
    if (echo.Started() && ReadExactly(report[0], message.data(), message.size())) {
        const PipeMessageHeader header = ReadPipeMessageHeader(message.data());
        if (header.length > ServerLogTextArea && header.length <= (1 << 16)) {
            message.resize(static_cast<size_t>(header.length));
            LatencyFigures read;
            if (ReadExactly(report[0], message.data() + PipeMessageHeader::Size,
                            message.size() - PipeMessageHeader::Size) &&
                ParseLatencyReport(
                    std::string(reinterpret_cast<const char*>(message.data() + ServerLogTextArea),
                                message.size() - ServerLogTextArea),
                    read)) {
                figures = read;
            }
        }
    }
    CloseDescriptor(report[0]);
    pinger.Wait();
    echo.Wait();
    return figures;
}

struct CompressionFigures {
    double p50 = 0;
    double p99 = 0;
};

// What compression adds to a round trip at least, in microseconds, on the
// case's pool: for a compressible ping, the library's compression of it and
// zlib's inflate, each way; for a ping beside a stream, one compression of
// a stream message, the one a ping may find ahead of it. The median and the
// 99th percentile of the repeats, so that a round trip's p99 is set beside
// the p99 of the work it cannot skip.
CompressionFigures CompressionMicros(const LatencyCase& shape) {
    if (!shape.compressible && shape.stream == 0) {
        return {};
    }
    const int32_t size = shape.stream > 0 ? shape.stream : shape.size;
    const std::vector<uint8_t> message = RoundMessages(size, true).Base();
    const int repeats = shape.stream > 0 ? 3 : 101;
    DeflateStates own;
    LargeBuffer stream;
    std::vector<uint8_t> back(message.size());
    std::vector<double> times;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        if (GzipCompress(message.data(), size, own, stream) != 0) {
            return {};
        }
        if (shape.stream == 0) {
            z_stream inflater{};
            inflateInit2(&inflater, 31);
            inflater.next_in = stream.data();
            inflater.avail_in = static_cast<uInt>(stream.size());
            inflater.next_out = back.data();
            inflater.avail_out = static_cast<uInt>(back.size());
            const bool whole = inflate(&inflater, Z_FINISH) == Z_STREAM_END;
            inflateEnd(&inflater);
            if (!whole) {
                return {};
            }
        }
        const auto took = std::chrono::steady_clock::now() - start;
        times.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    std::sort(times.begin(), times.end());
    const double ways = shape.stream > 0 ? 1 : 2;
    return {ways * times[times.size() / 2],
            ways * times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

std::string Cell(const std::optional<LatencyFigures>& figures) {
    if (!figures) {
        return "failed";
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.0f / %.0f / %.0f / %.0f", figures->p50, figures->p99, figures->p999,
                  figures->max);
    return text;
}

std::string TurnCell(const LatencyCase& shape, const std::optional<LatencyFigures>& figures) {
    if (shape.stream == 0 || !figures) {
        return "-";
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.0f / %.0f", figures->turnP50, figures->turnP99);
    return text;
}

std::string Ratio(const std::optional<LatencyFigures>& library, const std::optional<LatencyFigures>& raw) {
    if (!library || !raw || raw->p50 <= 0 || raw->p99 <= 0) {
        return "-";
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.2f / %.2f", library->p50 / raw->p50, library->p99 / raw->p99);
    return text;
}

}  // namespace
}  // namespace mirel_rdp::bench

int main(int argc, char** argv) {
    using namespace mirel_rdp::bench;
    KeepRunningOnBrokenPipes();
    double scale = 1;
    // For counting one path's system calls and switches from outside
    // (perf stat, strace -c): only the case of that name, only that path.
    const char* onlyCase = nullptr;
    const char* onlyPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            onlyCase = argv[++i];
        } else if (std::strcmp(argv[i], "--path") == 0 && i + 1 < argc) {
            onlyPath = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: mrdp-bench-latency [--scale FACTOR] [--case NAME] [--path "
                         "library|raw|joined]\n");
            return 2;
        }
    }
    const auto runs = [&](const char* path) {
        return onlyPath == nullptr || std::strcmp(onlyPath, path) == 0;
    };
    std::printf(
        "Round trips in microseconds: p50 / p99 / p99.9 / max. Compression: what it adds at least, in "
        "microseconds (compression and inflate both ways of a compressible ping; one compression of a "
        "stream message), on the case's pool, p50 / p99. Turn: of the library's round trip, the ping's wait "
        "for the pinger's own output while a stream message is written there, p50 / p99\n\n");
    std::printf(
        "| Case | library | raw relay | pipes joined | library / raw relay (p50 / p99) | compression | "
        "library's turn |\n"
        "|---|---|---|---|---|---|---|\n");
    int status = 0;
    for (const LatencyCase& shape : Cases) {
        if (onlyCase != nullptr && std::strcmp(onlyCase, shape.name) != 0) {
            continue;
        }
        const std::optional<LatencyFigures> raw = runs("raw") ? ThroughRawRelay(shape, scale) : std::nullopt;
        const std::optional<LatencyFigures> library =
            runs("library") ? ThroughLibrary(shape, scale) : std::nullopt;
        const std::optional<LatencyFigures> joined =
            runs("joined") ? ThroughJoinedPipes(shape, scale) : std::nullopt;
        if ((runs("raw") && !raw) || (runs("library") && !library) || (runs("joined") && !joined)) {
            status = 1;
        }
        const CompressionFigures compression =
            runs("library") ? CompressionMicros(shape) : CompressionFigures{};
        std::printf("| %s | %s | %s | %s | %s | %.0f / %.0f | %s |\n", shape.name, Cell(library).c_str(),
                    Cell(raw).c_str(), Cell(joined).c_str(), Ratio(library, raw).c_str(), compression.p50,
                    compression.p99, TurnCell(shape, library).c_str());
        std::fflush(stdout);
    }
    return status;
}
