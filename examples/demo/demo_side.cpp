/*
 * Collects what one client, its link and the other host report, and lets the side's own thread
 * wait for it. Callbacks that carry a result go to the timeline and then change the shared state
 * through Update, which wakes WaitFor. Outgoing client packets pass from onSendData to the link;
 * incoming ones reach OnPacket, which hands them to the client or, on the host channel, to
 * OnHostMessage. Attach must come first, since both directions use its pointers.
 */
#include "demo_side.h"

#include <cstdio>
#include <cstring>

namespace demo {

namespace {

// Peer packets name their channel at offset 4; clients serve 0 to 31 only.
constexpr unsigned HostMessageChannel = 0xFFFF;

std::string Quoted(const char* text) {
    return std::string("\"") + (text ? text : "") + "\"";
}

// "[sample_server] share NAME: 3/9 files, 1000/5000 bytes"
bool ParseProgress(const std::string& text, uint64_t& done, uint64_t& total) {
    // The last ": " is taken, so a share name that holds one itself does not shift the start of
    // the numbers.
    const size_t colon = text.rfind(": ");
    if (text.find("] share ") == std::string::npos || colon == std::string::npos) {
        return false;
    }
    const std::string rest = text.substr(colon + 2);
    unsigned files = 0;
    unsigned fileCount = 0;
    unsigned long long bytes = 0;
    unsigned long long totalBytes = 0;
    int used = 0;
    // %n is not counted among the four conversions. It is reached only when the word "bytes"
    // matched too, so `used` stays 0 for a cut-off line and falls short when more text follows;
    // both are refused.
    if (std::sscanf(rest.c_str(), "%u/%u files, %llu/%llu bytes%n", &files, &fileCount, &bytes, &totalBytes,
                    &used) != 4 ||
        used != static_cast<int>(rest.size())) {
        return false;
    }
    done = bytes;
    total = totalBytes;
    return true;
}

// "[sample_server] ping 1 round trip 0.412 ms"
bool ParsePing(const std::string& text, double& milliseconds) {
    const size_t at = text.find("round trip ");
    // 11 is the length of "round trip ", so the scan starts at the number, 0.412 in the sample
    // line.
    return at != std::string::npos && std::sscanf(text.c_str() + at + 11, "%lf ms", &milliseconds) == 1;
}

}  // namespace

DemoSide::DemoSide(std::string label, Timeline& timeline) : label(std::move(label)), timeline(timeline) {}

void DemoSide::Attach(mirel_rdp::IMRDPClient* newClient, PacketLink* newLink) {
    client = newClient;
    link = newLink;
}

bool DemoSide::WaitFor(const std::string& what, const std::function<bool(const SideState&)>& ready,
                       Deadline deadline, std::string& error) {
    std::unique_lock<std::mutex> guard(stateLock);
    stateChanged.wait_until(guard, deadline, [&] {
        return ready(state) || !state.peerGaveUp.empty() || !state.linkDown.empty();
    });
    // Tested first, so a condition that holds wins over a lost link, a peer that gave up and a
    // passed deadline.
    if (ready(state)) {
        return true;
    }
    // Both sides give up at the same deadline, and the one that gets there
    // first closes its link: what this side finds once the deadline has
    // passed is that, not why it stopped waiting.
    if (std::chrono::steady_clock::now() >= deadline) {
        error = "timed out waiting for " + what;
    } else if (!state.peerGaveUp.empty()) {
        error = "the other side " + state.peerGaveUp;
    } else if (!state.linkDown.empty()) {
        error = state.linkDown + ", while waiting for " + what;
    } else {
        error = "timed out waiting for " + what;
    }
    return false;
}

SideState DemoSide::Snapshot() {
    std::lock_guard<std::mutex> guard(stateLock);
    return state;
}

// The change is made under the lock, so a waiter cannot miss it between its test and its sleep.
// `change` must not call Update or Snapshot, as the mutex is not recursive.
void DemoSide::Update(const std::function<void(SideState&)>& change) {
    std::lock_guard<std::mutex> guard(stateLock);
    change(state);
    stateChanged.notify_all();
}

void DemoSide::SendHostMessage(const std::string& text) {
    // A 16-byte header comes before the text: the whole length in bytes 0 to 3 and the channel in
    // bytes 4 and 5, both lowest byte first, the rest zero. "done" makes 20 bytes that begin 14 00
    // 00 00 FF FF in hex.
    std::vector<char> packet(16 + text.size(), 0);
    const uint32_t length = static_cast<uint32_t>(packet.size());
    for (int i = 0; i < 4; ++i) {
        packet[i] = static_cast<char>(length >> (8 * i));
    }
    packet[4] = static_cast<char>(HostMessageChannel & 0xFF);
    packet[5] = static_cast<char>(HostMessageChannel >> 8);
    std::memcpy(packet.data() + 16, text.data(), text.size());
    link->Send(packet.data(), static_cast<int>(packet.size()));
}

void DemoSide::ReportCopy(const std::string& report) {
    Update([&](SideState& s) { s.ownCopyReport = report; });
    SendHostMessage("copy " + report);
}

// Host messages are in neither count. Each counter is read by itself, so while packets still flow
// the four figures may not belong to the same moment.
std::string DemoSide::TrafficSummary() const {
    char text[160];
    std::snprintf(text, sizeof text, "carried %llu packets (%.2f MB) out and %llu packets (%.2f MB) in",
                  static_cast<unsigned long long>(packetsSent.load()),
                  static_cast<double>(bytesSent.load()) / 1e6,
                  static_cast<unsigned long long>(packetsReceived.load()),
                  static_cast<double>(bytesReceived.load()) / 1e6);
    return text;
}

void DemoSide::onStart() {
    timeline.Callback(label, "onStart");
    Update([](SideState& s) { ++s.starts; });
}

void DemoSide::onSendData(int, const char* packet, int length, int) {
    // Too many to show one by one; TrafficSummary counts what was carried.
    // May wait until the other side has room: that holds this client's
    // reader, and through it this side's server program, which goes on
    // reading its input meanwhile.
    if (link->Send(packet, length)) {
        ++packetsSent;
        bytesSent += static_cast<uint64_t>(length);
    }
}

void DemoSide::onStop() {
    timeline.Callback(label, "onStop");
    Update([](SideState& s) { ++s.stops; });
}

void DemoSide::afterCreateDisk(const char* name, int result) {
    // The timeline comes before Update, so a waiting step is released only after this callback has
    // been handed to it. A second result for the same name replaces the first.
    timeline.Callback(label, "afterCreateDisk(" + Quoted(name) + ", " + std::to_string(result) + ")");
    Update([&](SideState& s) { s.createResults[name] = result; });
}

void DemoSide::afterDestoryDisk(const char* name, int result) {
    timeline.Callback(label, "afterDestoryDisk(" + Quoted(name) + ", " + std::to_string(result) + ")");
    Update([&](SideState& s) { s.destroyResults[name] = result; });
}

void DemoSide::onCreateRemoteDisk(const char* first, const char* second, const char* third) {
    timeline.Callback(
        label, "onCreateRemoteDisk(" + Quoted(first) + ", " + Quoted(second) + ", " + Quoted(third) + ")");
    Update([&](SideState& s) { s.remoteDisk = RemoteDisk{first, second, third}; });
}

void DemoSide::onDestoryRemoteDisk(const char* first, const char* second) {
    timeline.Callback(label, "onDestoryRemoteDisk(" + Quoted(first) + ", " + Quoted(second) + ")");
    Update([&](SideState& s) { s.destroyedRemoteDisks.push_back(first); });
}

void DemoSide::afterDestoryDisks() {
    timeline.Callback(label, "afterDestoryDisks()");
    Update([](SideState& s) { s.disksDestroyed = true; });
}

void DemoSide::onDestoryRemoteDisks() {
    timeline.Callback(label, "onDestoryRemoteDisks()");
    Update([](SideState& s) { s.remoteDisksDestroyed = true; });
}

void DemoSide::onLog(const char* text, int length) {
    std::string line(text, static_cast<size_t>(length > 0 ? length : 0));
    // Trailing line ends and NULs must go, because ParseProgress accepts a line only when its
    // pattern uses up the whole text.
    while (!line.empty() && (line.back() == '\0' || line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (line.rfind("<mirel_rdp>", 0) == 0) {
        timeline.LibraryLog(line);
    } else {
        OnServerText(line);
    }
}

void DemoSide::OnServerText(const std::string& text) {
    uint64_t done = 0;
    uint64_t total = 0;
    if (ParseProgress(text, done, total)) {
        if (const auto bar = progress.Update(done, total)) {
            timeline.Callback(label, "onLog progress " + *bar);
        }
        return;
    }
    timeline.Callback(label, "onLog " + text);
    double milliseconds = 0;
    if (ParsePing(text, milliseconds)) {
        Update([&](SideState& s) { s.pingMilliseconds = milliseconds; });
    }
}

void DemoSide::OnPacket(const char* packet, int length) {
    // As unsigned char, two 0xFF bytes join to 0xFFFF; as signed chars they would give -1 and not
    // match the channel.
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet);
    if ((bytes[4] | (bytes[5] << 8)) == HostMessageChannel) {
        OnHostMessage(std::string(packet + 16, packet + length));
        return;
    }
    ++packetsReceived;
    bytesReceived += static_cast<uint64_t>(length);
    client->RecvPacket(-1, packet);
}

void DemoSide::OnHostMessage(const std::string& text) {
    Update([&](SideState& s) {
        // In "ready A shares" the second space is at 7, so the label is the one character at 6 and
        // the word from 8 on is compared. Label and sharing are set in one Update, so whoever
        // waits for the label sees both.
        if (text.rfind("ready ", 0) == 0) {
            // "ready A shares" or "ready B receives"
            const size_t space = text.find(' ', 6);
            s.peerLabel = text.substr(6, space == std::string::npos ? std::string::npos : space - 6);
            s.peerShares =
                space != std::string::npos && text.compare(space + 1, std::string::npos, "shares") == 0;
        } else if (text == "done") {
            s.peerDone = true;
        } else if (text.rfind("gave up", 0) == 0) {
            s.peerGaveUp = text;
        } else if (text.rfind("copy ", 0) == 0) {
            s.peerCopyReport = text.substr(5);
        }
    });
}

void DemoSide::OnLinkDown(const std::string& reason) {
    // A link that closes after "done" or "gave up" is expected and not noted. linkDown is set
    // regardless, so a later wait whose condition does not hold ends at once.
    const SideState now = Snapshot();
    if (!now.peerDone && now.peerGaveUp.empty()) {
        timeline.Note(label, reason);
    }
    Update([&](SideState& s) { s.linkDown = reason; });
}

}  // namespace demo
