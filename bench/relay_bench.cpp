// The end-to-end relay against the two limits the library cannot beat, side
// by side in one run:
//   library    generator program -> client A -> host thread -> client B's
//              RecvPacket -> consumer program, which checks every message;
//   raw relay  generator -> one thread that reads whatever the pipe holds
//              and writes each whole message on in one write -> consumer,
//              through the same two pipe hops: the strongest relay that
//              keeps one write per message;
//   pipe       the same, but all whole messages of a read in one write: the
//              pipes' own bandwidth, for information;
//   zlib       deflate at level 9 plus inflate, one thread, same messages.
// Prints the table and writes relay.csv and relay_table.md for the chart and
// the README.
//
//   mrdp-bench-relay [--out DIR] [--scale FACTOR] [--shape N]...
// --scale multiplies every message count; --shape runs only the Nth shape
// (from 1; repeatable) and --library-only only the library's relay, for
// profiling.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/kit/quiet_observer.h"
#include "allocation_counter.h"
#include "mirel_rdp/IMRDPClient.h"
#include "packet_line.h"
#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"
#include "relay_shapes.h"
#include "spawned_child.h"
#include "table_numbers.h"
#include "transport/peer_packet.h"

namespace mirel_rdp::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Timed rounds per shape and side. The table gives medians: this machine's
// speed may change from one second to the next.
constexpr int TimedRounds = 5;
// Generous: a slow machine is no failure, only a stuck relay is.
constexpr auto ReportTimeout = std::chrono::minutes(10);

uint32_t Scaled(uint32_t count, double scale) {
    return count == 0 ? 0 : std::max<uint32_t>(1, static_cast<uint32_t>(count * scale));
}

uint32_t WarmupOf(uint32_t count) {
    return std::max<uint32_t>(1, count / 10);
}

// Every round of one side: per shape a warm-up round, then the timed ones,
// then the library's paced round, if the shape has one.
std::vector<RelayRound> RoundsOf(const std::vector<const Shape*>& shapes, double scale,
                                 uint32_t Shape::*count, bool paced) {
    std::vector<RelayRound> rounds;
    for (const Shape* each : shapes) {
        const Shape& shape = *each;
        const uint32_t timed = Scaled(shape.*count, scale);
        rounds.push_back({shape.size, shape.compressible, WarmupOf(timed)});
        for (int i = 0; i < TimedRounds; ++i) {
            rounds.push_back({shape.size, shape.compressible, timed});
        }
        if (paced && shape.pacedCount > 0) {
            rounds.push_back(
                {shape.size, shape.compressible, Scaled(shape.pacedCount, scale), shape.pacedRate});
        }
    }
    return rounds;
}

std::string CommandLine(const std::string& program, const std::vector<RelayRound>& rounds) {
    std::string line = ProgramPath(program);
    for (const RelayRound& round : rounds) {
        line += " " + FormatRound(round);
    }
    return line;
}

std::vector<std::string> Arguments(const std::string& program, const std::vector<RelayRound>& rounds) {
    std::vector<std::string> arguments{ProgramPath(program)};
    for (const RelayRound& round : rounds) {
        arguments.push_back(FormatRound(round));
    }
    return arguments;
}

struct RoundResult {
    bool ok = false;
    std::string report;
    double seconds = 0;
    uint64_t allocations = 0;
    uint64_t packets = 0;
};

// Reports of the consumer: a fixed buffer, so that taking one allocates
// nothing inside the measured time.
class ReportBox {
public:
    void Put(const char* text, size_t length, Clock::time_point when, uint64_t allocations) {
        std::lock_guard<std::mutex> guard(lock);
        length = std::min(length, sizeof text_ - 1);
        std::memcpy(text_, text, length);
        text_[length] = '\0';
        at = when;
        allocationsAt = allocations;
        ++count;
        changed.notify_all();
    }

    // Waits for the report after `seen` reports; false on timeout.
    bool Wait(uint64_t seen, std::string& text, Clock::time_point& when, uint64_t& allocations) {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, ReportTimeout, [&] { return count > seen; })) {
            return false;
        }
        text = text_;
        when = at;
        allocations = allocationsAt;
        return true;
    }

    uint64_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return count;
    }

private:
    // lock guards everything below: the thread that delivers reports and the
    // main thread.
    std::mutex lock;
    std::condition_variable changed;
    char text_[256] = {};
    Clock::time_point at;
    uint64_t allocationsAt = 0;
    uint64_t count = 0;
};

class StartWaitingObserver : public kit::QuietObserver {
public:
    void onStart() override {
        std::lock_guard<std::mutex> guard(lock);
        ++starts;
        started.notify_all();
    }

    bool WaitStarted() {
        std::unique_lock<std::mutex> guard(lock);
        return started.wait_for(guard, std::chrono::seconds(60), [this] { return starts > 0; });
    }

private:
    // lock guards starts: the worker thread and the main thread.
    std::mutex lock;
    std::condition_variable started;
    int starts = 0;
};

// Client A's observer: every packet goes onto the line, as onto a network.
class SendingObserver : public StartWaitingObserver {
public:
    explicit SendingObserver(PacketLine& line) : line(line) {}
    void onSendData(int, const char* packet, int length, int) override { line.Push(packet, length); }

private:
    PacketLine& line;
};

// Client B's observer: the consumer's reports arrive as its log texts. Being
// the newest client's, it also gets the library's own lines, which are
// counted and the last one kept for the output.
class ReceivingObserver : public StartWaitingObserver {
public:
    explicit ReceivingObserver(ReportBox& reports) : reports(reports) {}
    void onLog(const char* text, int length) override {
        const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
        const size_t prefix = sizeof ReportPrefix - 1;
        if (size >= prefix && std::memcmp(text, ReportPrefix, prefix) == 0) {
            reports.Put(text, size, Clock::now(), AllocationCount());
            return;
        }
        libraryLines.fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<uint64_t> libraryLines{0};

private:
    ReportBox& reports;
};

// Generator behind client A, consumer behind client B, and the host thread
// between them that carries A's packets into B's RecvPacket.
class LibraryRelay {
public:
    explicit LibraryRelay(const std::vector<RelayRound>& rounds) : sender(line), receiver(reports) {
        a = IMRDPClient::createNew(&sender);
        // B is the newest client, so the library's log lines reach its
        // observer.
        b = IMRDPClient::createNew(&receiver);
        carrier =
            std::thread([this] { line.Carry([this](const char* packet) { b->RecvPacket(-1, packet); }); });
        b->StartServer(CommandLine("mrdp-relay-consumer", rounds).c_str(), false);
        a->StartServer(CommandLine("mrdp-relay-generator", rounds).c_str(), false);
        ready = receiver.WaitStarted() && sender.WaitStarted();
    }

    ~LibraryRelay() {
        // Each stop waits out the server loop's pause; both at once halve it.
        std::thread stopA([this] { a->StopServer(); });
        b->StopServer();
        stopA.join();
        line.Close();
        carrier.join();
        a->Release();
        b->Release();
    }

    bool Ready() const { return ready; }

    RoundResult RunRound(uint8_t code) {
        RoundResult result;
        const uint64_t seen = reports.Count();
        const uint64_t packetsBefore = line.Carried();
        const Clock::time_point start = Clock::now();
        a->SendControlCode(code);
        // What the control code itself allocates on this thread is not the
        // relay's; its copy on B's side (about three allocations a round) is
        // counted.
        const uint64_t allocationsBefore = AllocationCount();
        Clock::time_point end;
        uint64_t allocationsAfter = 0;
        if (!reports.Wait(seen, result.report, end, allocationsAfter)) {
            result.report = "no report from the consumer";
            return result;
        }
        result.ok = result.report.rfind("relay-check ok", 0) == 0;
        result.seconds = std::chrono::duration<double>(end - start).count();
        result.allocations = allocationsAfter - allocationsBefore;
        // The control code's own packet is carried too.
        result.packets = line.Carried() - packetsBefore - 1;
        return result;
    }

    uint64_t LibraryLines() const { return receiver.libraryLines.load(); }

private:
    PacketLine line;
    ReportBox reports;
    SendingObserver sender;
    ReceivingObserver receiver;
    IMRDPClient* a = nullptr;
    IMRDPClient* b = nullptr;
    std::thread carrier;
    bool ready = false;
};

// The same two pipe hops with one thread between them and no library.
class RawRelay {
public:
    // How the relay writes the whole messages that one read brought.
    enum class Writes { OnePerMessage, OnePerRead };

    RawRelay(const std::vector<RelayRound>& rounds, Writes writes)
        : writes(writes),
          generator(Arguments("mrdp-relay-generator", rounds)),
          consumer(Arguments("mrdp-relay-consumer", rounds)) {
        relay = std::thread([this] { Relay(); });
    }

    ~RawRelay() {
        generator.CloseInput();
        relay.join();
    }

    bool Ready() const { return generator.Started() && consumer.Started(); }

    RoundResult RunRound(uint8_t code) {
        RoundResult result;
        std::vector<uint8_t> control(20);
        PipeMessageHeader header;
        header.length = 20;
        header.type = ControlCodeType;
        WritePipeMessageHeader(control.data(), header);
        control[16] = code;
        const Clock::time_point start = Clock::now();
        if (!WriteAll(generator.input, control.data(), control.size())) {
            result.report = "the generator is gone";
            return result;
        }
        std::vector<uint8_t> report(PipeMessageHeader::Size);
        if (!ReadExactly(consumer.output, report.data(), report.size())) {
            result.report = "no report from the consumer";
            return result;
        }
        const Clock::time_point end = Clock::now();
        const int32_t length = wire::ReadI32(report.data() + PipeMessageHeader::LengthOffset);
        if (length < ServerLogTextArea || length > 4096) {
            result.report = "a bad report from the consumer";
            return result;
        }
        report.resize(static_cast<size_t>(length));
        if (!ReadExactly(consumer.output, report.data() + PipeMessageHeader::Size,
                         report.size() - PipeMessageHeader::Size)) {
            result.report = "no report from the consumer";
            return result;
        }
        result.report.assign(report.begin() + ServerLogTextArea, report.end());
        result.ok = result.report.rfind("relay-check ok", 0) == 0;
        result.seconds = std::chrono::duration<double>(end - start).count();
        return result;
    }

private:
    // Reads whatever the pipe holds into a 64 KiB buffer (grown only for a
    // larger message) and writes on every whole message in it.
    void Relay() {
        std::vector<uint8_t> buffer(64 * 1024);
        size_t filled = 0;
        for (bool open = true; open;) {
            const long got = ReadSome(generator.output, buffer.data() + filled, buffer.size() - filled);
            if (got <= 0) {
                break;
            }
            filled += static_cast<size_t>(got);
            size_t whole = 0;
            for (;;) {
                if (filled - whole < PipeMessageHeader::Size) {
                    break;
                }
                const int32_t length = wire::ReadI32(buffer.data() + whole + PipeMessageHeader::LengthOffset);
                if (length < PipeMessageHeader::Size || length > MaxMessageLength) {
                    open = false;
                    break;
                }
                if (filled - whole < static_cast<size_t>(length)) {
                    if (buffer.size() < static_cast<size_t>(length)) {
                        buffer.resize(static_cast<size_t>(length));
                    }
                    break;
                }
                if (writes == Writes::OnePerMessage &&
                    !WriteAll(consumer.input, buffer.data() + whole, static_cast<size_t>(length))) {
                    open = false;
                    break;
                }
                whole += static_cast<size_t>(length);
            }
            if (writes == Writes::OnePerRead && whole > 0 &&
                !WriteAll(consumer.input, buffer.data(), whole)) {
                break;
            }
            std::memmove(buffer.data(), buffer.data() + whole, filled - whole);
            filled -= whole;
        }
        consumer.CloseInput();
    }

    const Writes writes;

    SpawnedChild generator;
    SpawnedChild consumer;
    std::thread relay;
};

struct ZlibResult {
    bool ok = false;
    double seconds = 0;
    double compressedBytes = 0;
};

// Deflate with the library's parameters and inflate, both with one stream
// reset per message, the cheapest way zlib offers.
ZlibResult ZlibRound(const RoundMessages& messages, uint32_t count) {
    ZlibResult result;
    const size_t size = messages.Base().size();
    std::vector<uint8_t> message(size);
    std::vector<uint8_t> stream(size + 64);
    std::vector<uint8_t> back(size);
    z_stream deflater;
    z_stream inflater;
    std::memset(&deflater, 0, sizeof deflater);
    std::memset(&inflater, 0, sizeof inflater);
    if (deflateInit2(&deflater, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return result;
    }
    if (inflateInit2(&inflater, 31) != Z_OK) {
        deflateEnd(&deflater);
        return result;
    }
    bool ok = true;
    uint64_t compressed = 0;
    const Clock::time_point start = Clock::now();
    for (uint32_t sequence = 0; sequence < count; ++sequence) {
        messages.Write(sequence, message.data());
        deflateReset(&deflater);
        deflater.next_in = message.data();
        deflater.avail_in = static_cast<uInt>(size);
        deflater.next_out = stream.data();
        deflater.avail_out = static_cast<uInt>(stream.size());
        ok = deflate(&deflater, Z_FINISH) == Z_STREAM_END && ok;
        const size_t produced = deflater.total_out;
        compressed += produced;
        inflateReset(&inflater);
        inflater.next_in = stream.data();
        inflater.avail_in = static_cast<uInt>(produced);
        inflater.next_out = back.data();
        inflater.avail_out = static_cast<uInt>(back.size());
        ok = inflate(&inflater, Z_FINISH) == Z_STREAM_END && inflater.total_out == size && ok;
    }
    const Clock::time_point end = Clock::now();
    deflateEnd(&deflater);
    inflateEnd(&inflater);
    result.ok = ok && std::memcmp(back.data(), message.data(), size) == 0;
    result.seconds = std::chrono::duration<double>(end - start).count();
    result.compressedBytes = static_cast<double>(compressed) / count;
    return result;
}

struct Rate {
    double messagesPerSecond = 0;
    double megabytesPerSecond = 0;
    bool measured = false;
};

Rate RateOf(double messagesPerSecond, int32_t size) {
    Rate rate;
    if (messagesPerSecond > 0) {
        rate.messagesPerSecond = messagesPerSecond;
        rate.megabytesPerSecond = messagesPerSecond * size / 1e6;
        rate.measured = true;
    }
    return rate;
}

struct Row {
    const Shape* shape;
    Rate library;
    Rate raw;
    Rate pipe;
    Rate zlib;
    // Steady state: from the paced round where there is one.
    double allocationsPerMessage = 0;
    double allocationsPerPacket = 0;
    // Over the timed rounds, flat out.
    double flatOutAllocationsPerMessage = 0;
    double packetsPerMessage = 0;
    double compressedSize = 0;
    // Median over the timed rounds of the library's rate over the lower
    // limit's rate in the same round, and over the pipe's.
    double ratio = 0;
    double pipeRatio = 0;
    bool ok = true;
};

std::string RateText(const Rate& rate, bool messages) {
    if (!rate.measured) {
        return "-";
    }
    return Number(messages ? rate.messagesPerSecond : rate.megabytesPerSecond);
}

const Rate& LowerLimit(const Row& row) {
    if (row.zlib.measured && row.zlib.messagesPerSecond < row.raw.messagesPerSecond) {
        return row.zlib;
    }
    return row.raw;
}

std::string Table(const std::vector<Row>& rows) {
    std::string table =
        "| Message | Library msg/s | Library MB/s | Raw relay msg/s | Raw relay MB/s | Pipe MB/s | zlib "
        "msg/s | "
        "zlib MB/s | Library / lower limit | Library / pipe | Allocations per message | Allocations per "
        "packet | "
        "Allocations per message, flat out |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Row& row : rows) {
        const Rate& lower = LowerLimit(row);
        char ratio[64] = "-";
        if (lower.measured && row.ratio > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f (%s)", row.ratio, &lower == &row.zlib ? "zlib" : "raw");
        }
        char ofPipe[32] = "-";
        if (row.pipeRatio > 0) {
            std::snprintf(ofPipe, sizeof ofPipe, "%.2f", row.pipeRatio);
        }
        char allocations[32];
        char perPacket[32];
        char flatOut[32];
        std::snprintf(allocations, sizeof allocations, "%.3f", row.allocationsPerMessage);
        std::snprintf(perPacket, sizeof perPacket, "%.3f", row.allocationsPerPacket);
        std::snprintf(flatOut, sizeof flatOut, "%.3f", row.flatOutAllocationsPerMessage);
        table += "| " + std::string(row.shape->name) + (row.ok ? "" : " (FAILED)") + " | " +
                 RateText(row.library, true) + " | " + RateText(row.library, false) + " | " +
                 RateText(row.raw, true) + " | " + RateText(row.raw, false) + " | " +
                 RateText(row.pipe, false) + " | " + RateText(row.zlib, true) + " | " +
                 RateText(row.zlib, false) + " | " + ratio + " | " + ofPipe + " | " + allocations + " | " +
                 perPacket + " | " + flatOut + " |\n";
    }
    return table;
}

// For the chart: one line per message shape, "-" where a limit does not
// apply, and the ratio to the lower limit as text.
void WriteCsv(const std::string& path, const std::vector<Row>& rows) {
    std::ofstream csv(path);
    csv << "# message\tlibrary_MBps\traw_relay_MBps\tzlib_MBps\tratio\tpipe_MBps\n";
    for (const Row& row : rows) {
        const auto value = [](const Rate& rate) {
            return rate.measured ? std::to_string(rate.megabytesPerSecond) : std::string("-");
        };
        const Rate& lower = LowerLimit(row);
        char ratio[64] = "";
        if (lower.measured && row.ratio > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f of %s", row.ratio,
                          &lower == &row.zlib ? "zlib" : "raw relay");
        }
        csv << '"' << row.shape->name << "\"\t" << value(row.library) << '\t' << value(row.raw) << '\t'
            << value(row.zlib) << "\t\"" << ratio << "\"\t" << value(row.pipe) << "\n";
    }
}

int Main(int argc, char** argv) {
    std::string out;
    double scale = 1.0;
    std::vector<const Shape*> shapes;
    bool libraryOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (argument == "--scale" && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (argument == "--library-only") {
            libraryOnly = true;
        } else if (argument == "--shape" && i + 1 < argc && std::atoi(argv[i + 1]) >= 1 &&
                   std::atoi(argv[i + 1]) <= static_cast<int>(std::size(Shapes))) {
            shapes.push_back(&Shapes[std::atoi(argv[++i]) - 1]);
        } else {
            std::fprintf(
                stderr,
                "usage: mrdp-bench-relay [--out DIR] [--scale FACTOR] [--shape N]... [--library-only]\n");
            return 2;
        }
    }
    if (scale <= 0) {
        scale = 1.0;
    }
    if (shapes.empty()) {
        for (const Shape& shape : Shapes) {
            shapes.push_back(&shape);
        }
    }
    // A consumer that died must show as a failed write, not end the run.
    KeepRunningOnBrokenPipes();
    // The progress dots show as they come, also where the C runtime buffers
    // a standard error that is a file (Windows's does).
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    const std::vector<RelayRound> libraryRounds = RoundsOf(shapes, scale, &Shape::libraryCount, true);
    const std::vector<RelayRound> rawRounds = RoundsOf(shapes, scale, &Shape::rawCount, false);
    LibraryRelay library(libraryRounds);
    RawRelay raw(rawRounds, RawRelay::Writes::OnePerMessage);
    RawRelay pipe(rawRounds, RawRelay::Writes::OnePerRead);
    if (!library.Ready() || !raw.Ready() || !pipe.Ready()) {
        std::fprintf(stderr, "mrdp-bench-relay: the relay programs did not start\n");
        return 1;
    }

    std::vector<Row> rows;
    bool allOk = true;
    int code = 0;
    for (const Shape* each : shapes) {
        const Shape& shape = *each;
        Row row;
        row.shape = &shape;
        const uint32_t libraryCount = Scaled(shape.libraryCount, scale);
        const uint32_t rawCount = Scaled(shape.rawCount, scale);
        const uint32_t zlibCount = Scaled(shape.zlibCount, scale);
        std::fprintf(stderr, "%-20s", shape.name);
        ++code;
        const RoundResult warmLibrary = library.RunRound(static_cast<uint8_t>(code));
        const RoundResult warmRaw =
            libraryOnly ? RoundResult{true} : raw.RunRound(static_cast<uint8_t>(code));
        const RoundResult warmPipe =
            libraryOnly ? RoundResult{true} : pipe.RunRound(static_cast<uint8_t>(code));
        row.ok = warmLibrary.ok && warmRaw.ok && warmPipe.ok;
        // Rates of each timed round, library beside its limits.
        std::vector<double> libraryRates;
        std::vector<double> rawRates;
        std::vector<double> pipeRates;
        std::vector<double> zlibRates;
        std::vector<double> ratios;
        std::vector<double> pipeRatios;
        uint64_t allocations = 0;
        uint64_t packets = 0;
        const RoundMessages messages(shape.size, shape.compressible);
        for (int i = 0; i < TimedRounds; ++i) {
            ++code;
            // Library and limits take turns, so that a change in the
            // machine's load falls on all of them alike.
            const RoundResult fromLibrary = library.RunRound(static_cast<uint8_t>(code));
            const RoundResult fromRaw =
                libraryOnly ? RoundResult{true} : raw.RunRound(static_cast<uint8_t>(code));
            const RoundResult fromPipe =
                libraryOnly ? RoundResult{true} : pipe.RunRound(static_cast<uint8_t>(code));
            for (const RoundResult* result : {&fromLibrary, &fromRaw, &fromPipe}) {
                if (!result->ok) {
                    std::fprintf(stderr, "\n  %s\n", result->report.c_str());
                    row.ok = false;
                }
            }
            allocations += fromLibrary.allocations;
            packets += fromLibrary.packets;
            if (fromLibrary.ok && fromLibrary.seconds > 0) {
                libraryRates.push_back(libraryCount / fromLibrary.seconds);
            }
            double lower = 0;
            if (fromRaw.ok && fromRaw.seconds > 0) {
                rawRates.push_back(rawCount / fromRaw.seconds);
                lower = rawRates.back();
            }
            if (fromPipe.ok && fromPipe.seconds > 0) {
                pipeRates.push_back(rawCount / fromPipe.seconds);
                if (fromLibrary.ok && fromLibrary.seconds > 0) {
                    pipeRatios.push_back(libraryCount / fromLibrary.seconds / pipeRates.back());
                }
            }
            if (zlibCount > 0 && !libraryOnly) {
                const ZlibResult z = ZlibRound(messages, zlibCount);
                if (!z.ok || z.seconds <= 0) {
                    row.ok = false;
                } else {
                    zlibRates.push_back(zlibCount / z.seconds);
                    lower = lower > 0 ? std::min(lower, zlibRates.back()) : zlibRates.back();
                }
                row.compressedSize = z.compressedBytes;
            }
            if (fromLibrary.ok && fromLibrary.seconds > 0 && lower > 0) {
                ratios.push_back(libraryCount / fromLibrary.seconds / lower);
            }
            std::fprintf(stderr, ".");
        }
        std::fprintf(stderr, "\n");
        row.library = RateOf(Median(libraryRates), shape.size);
        row.raw = RateOf(Median(rawRates), shape.size);
        row.pipe = RateOf(Median(pipeRates), shape.size);
        row.pipeRatio = Median(pipeRatios);
        row.zlib = RateOf(Median(zlibRates), shape.size);
        row.ratio = Median(ratios);
        const double messagesSent = static_cast<double>(libraryCount) * TimedRounds;
        row.flatOutAllocationsPerMessage = allocations / messagesSent;
        row.packetsPerMessage = packets / messagesSent;
        row.allocationsPerMessage = row.flatOutAllocationsPerMessage;
        row.allocationsPerPacket = packets > 0 ? allocations / static_cast<double>(packets) : 0;
        if (shape.pacedCount > 0) {
            ++code;
            const RoundResult paced = library.RunRound(static_cast<uint8_t>(code));
            if (!paced.ok) {
                std::fprintf(stderr, "  %s\n", paced.report.c_str());
                row.ok = false;
            }
            const uint32_t pacedCount = Scaled(shape.pacedCount, scale);
            row.allocationsPerMessage = static_cast<double>(paced.allocations) / pacedCount;
            row.allocationsPerPacket = paced.packets > 0 ? static_cast<double>(paced.allocations) /
                                                               static_cast<double>(paced.packets)
                                                         : 0;
        }
        allOk = allOk && row.ok;
        rows.push_back(row);
    }

    const std::string table = Table(rows);
    std::printf(
        "\nRelay throughput (MB = 10^6 bytes; medians of %d rounds; the ratio is the median of the "
        "round-by-round ratios). Allocations: counted %s in the process that "
        "hosts both clients; steady state from a paced round where flat out the receiving task queue "
        "grows (the small messages), else over the timed rounds:\n\n%s",
        TimedRounds, AllocationsCounted(), table.c_str());
    std::printf("\nPackets per message:");
    for (const Row& row : rows) {
        std::printf(" %s %.1f;", row.shape->name, row.packetsPerMessage);
    }
    std::printf("\nLibrary log lines during the run: %llu\n",
                static_cast<unsigned long long>(library.LibraryLines()));
    if (!out.empty()) {
        WriteCsv(out + "/relay.csv", rows);
        std::ofstream(out + "/relay_table.md") << table;
    }
    if (!allOk) {
        std::printf("\nSome messages did not arrive intact: see the lines above.\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace mirel_rdp::bench

int main(int argc, char** argv) {
    return mirel_rdp::bench::Main(argc, argv);
}
