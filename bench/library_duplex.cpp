#include "library_duplex.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "relay_rounds.h"
#include "spawned_child.h"

namespace mirel_rdp::bench {

std::string DuplexCommandLine(const std::string& program, const char* side, const std::string& options,
                              const std::vector<DuplexRound>& rounds) {
    std::string line = program + " " + side + (options.empty() ? "" : " " + options);
    for (const DuplexRound& round : rounds) {
        line += " " + FormatDuplexRound(round);
    }
    return line;
}

void LibraryDuplex::Side::onStart() {
    std::lock_guard<std::mutex> guard(lock);
    ++starts;
    started.notify_all();
}

void LibraryDuplex::Side::onSendData(int, const char* packet, int, int) {
    peer->RecvPacket(-1, packet);
}

// A program's reports come as its log texts, to its own client's observer;
// the newest client's observer also gets the library's lines, which are
// only counted.
void LibraryDuplex::Side::onLog(const char* text, int length) {
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    const size_t prefix = sizeof ReportPrefix - 1;
    if (size >= prefix && std::memcmp(text, ReportPrefix, prefix) == 0) {
        reports.Put(std::string(text, size));
        return;
    }
    libraryLines.fetch_add(1, std::memory_order_relaxed);
}

bool LibraryDuplex::Side::WaitStarted() {
    std::unique_lock<std::mutex> guard(lock);
    return started.wait_for(guard, std::chrono::seconds(60), [this] { return starts > 0; });
}

LibraryDuplex::LibraryDuplex(const std::string& program, const std::vector<DuplexRound>& rounds,
                             const std::string& optionsB) {
    a = IMRDPClient::createNew(&sideA);
    b = IMRDPClient::createNew(&sideB);
    sideA.peer = b;
    sideB.peer = a;
    // Packets for a client that is not up are dropped: both must be up
    // before the first control code.
    b->StartServer(DuplexCommandLine(ProgramPath(program), "b", optionsB, rounds).c_str(), false);
    a->StartServer(DuplexCommandLine(ProgramPath(program), "a", "", rounds).c_str(), false);
    ready = sideB.WaitStarted() && sideA.WaitStarted();
}

void LibraryDuplex::Stop() {
    if (stopped) {
        return;
    }
    stopped = true;
    // Each stop waits out the server loop's pause; both at once halve it.
    std::thread stopA([this] { a->StopServer(); });
    b->StopServer();
    stopA.join();
}

LibraryDuplex::~LibraryDuplex() {
    Stop();
    a->Release();
    b->Release();
}

DuplexRoundResult LibraryDuplex::RunRound(uint8_t code, bool fromA, bool fromB) {
    const uint64_t seenA = sideA.reports.Count();
    const uint64_t seenB = sideB.reports.Count();
    const SideReports::Clock::time_point start = SideReports::Clock::now();
    a->SendControlCode(code);
    return AwaitDuplexRound(sideA.reports, seenA, sideB.reports, seenB, fromA, fromB, start);
}

}  // namespace mirel_rdp::bench
