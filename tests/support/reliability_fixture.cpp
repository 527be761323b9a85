/*
 * Supports tests that launch the server repeatedly: an observer that reads the strings it is
 * handed, waits on start and stop counts, a log filter, and a folder of per-run record files. The
 * observer guards its own data with its own mutex and leaves counting starts to its base class,
 * whose state the waits and ReaderLines examine. RecordedRuns collects what servers wrote under
 * RecordPrefix.
 */
#include "support/reliability_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/packet_cutter.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/peer_packets.h"
#include "transport/peer_packet.h"

namespace mirel_rdp::test_support {

void ReadingObserver::onStart() {
    {
        // The time is stored before the base class counts the start, so a test that has waited for
        // two starts finds at least two times. The guard ends first because the base runs
        // whenStarted, which may itself call StartTimes.
        std::lock_guard<std::mutex> guard(lock);
        startTimes.push_back(std::chrono::steady_clock::now());
    }
    RecordingHostObserver::onStart();
}

void ReadingObserver::afterCreateDisk(const char* name, int) {
    Read(name);
}

void ReadingObserver::afterDestoryDisk(const char* name, int) {
    Read(name);
}

void ReadingObserver::onCreateRemoteDisk(const char* first, const char* second, const char* third) {
    Read(first);
    Read(second);
    Read(third);
}

void ReadingObserver::onDestoryRemoteDisk(const char* first, const char* second) {
    Read(first);
    Read(second);
}

std::vector<std::chrono::steady_clock::time_point> ReadingObserver::StartTimes() {
    std::lock_guard<std::mutex> guard(lock);
    return startTimes;
}

size_t ReadingObserver::StringsRead() {
    std::lock_guard<std::mutex> guard(lock);
    return stringsRead;
}

void ReadingObserver::Read(const char* text) {
    uint32_t sum = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        sum = sum * 31 + static_cast<unsigned char>(*at);
    }
    std::lock_guard<std::mutex> guard(lock);
    // Folding the sum into a member gives the bytes read a use, so the compiler has no ground to
    // drop the loop.
    sink ^= sum;
    ++stringsRead;
}

std::vector<std::string> ReaderLines(const ObservedState& state, int run) {
    // Other threads write lines of their own meanwhile.
    const std::string readLinePrefix = "[MirelRdpClientWindow]   read";
    std::vector<std::string> lines;
    int enters = 0;
    bool inside = false;
    for (const std::string& line : state.logs) {
        if (line == ReadEnterLine) {
            // For run 1 the first enter line compares 0 with 1 and the second 1 with 1, so
            // collecting begins at the second. A run that never entered yields no lines.
            inside = enters++ == run;
        } else if (line == ReadLeaveLine) {
            if (inside) {
                break;
            }
        } else if (inside && line.rfind(readLinePrefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

void EndPause(ClientUnderTest& client) {
    client.Send(PipeMessage(9, 0));
}

bool WaitForStarts(RecordingHostObserver& observer, int starts) {
    return observer.WaitUntil([starts](const ObservedState& s) { return s.starts >= starts; });
}

bool WaitForStops(RecordingHostObserver& observer, int stops) {
    return observer.WaitUntil([stops](const ObservedState& s) { return s.stops >= stops; });
}

// TempFile just picks a free-standing path; the folder is made here, and TempFile's destructor
// removes it with its contents.
TempFolder::TempFolder(const std::string& stem) : folder(stem) {
    std::filesystem::create_directories(folder.Path());
}

TempFolder::~TempFolder() = default;

std::string TempFolder::RecordPrefix() const {
    return (std::filesystem::path(folder.Path()) / "run").string();
}

std::vector<std::vector<uint8_t>> TempFolder::RecordedRuns() const {
    std::vector<std::vector<uint8_t>> runs;
    std::error_code ignored;
    for (int n = 0;; ++n) {
        const std::string path = RecordPrefix() + "." + std::to_string(n);
        // Numbering must be gapless: with run.0, run.1 and run.3 present, two runs are returned.
        // An empty file still counts as a run.
        if (!std::filesystem::exists(path, ignored)) {
            return runs;
        }
        std::ifstream file(path, std::ios::binary);
        runs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
}

std::vector<std::vector<uint8_t>> PacketsOfMessage(const std::vector<uint8_t>& message, bool compress) {
    // The channel comes from the plain message, since its header cannot be read at this offset
    // once compressed.
    const uint16_t channel = wire::ReadU16(message.data() + PipeMessageHeader::ChannelOffset);
    return kit::CutIntoPackets(channel, compress ? GzipWithZlib(message) : message,
                               compress ? FlagCompressed : 0);
}

}  // namespace mirel_rdp::test_support
