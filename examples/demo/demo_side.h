#pragma once

#include <mirel_rdp/IMRDPClient.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packet_link.h"
#include "progress_bar.h"
#include "timeline.h"

namespace demo {

using Deadline = std::chrono::steady_clock::time_point;

struct RemoteDisk {
    std::string name;
    std::string copy;    // where this side's server program put it
    std::string origin;  // the folder on the sharing side
};

// Everything that the callbacks have reported so far.
struct SideState {
    int starts = 0;
    int stops = 0;
    std::map<std::string, int> createResults;
    std::map<std::string, int> destroyResults;
    bool disksDestroyed = false;
    std::optional<RemoteDisk> remoteDisk;
    std::vector<std::string> destroyedRemoteDisks;
    bool remoteDisksDestroyed = false;
    std::optional<double> pingMilliseconds;
    // Messages of the two hosts themselves.
    std::string peerLabel;  // empty until the other side is ready
    bool peerShares = false;
    bool peerDone = false;
    // The verdict on this side's copy of the other side's share.
    std::string ownCopyReport;
    // The other side's verdict on its copy of this side's share.
    std::string peerCopyReport;
    std::string peerGaveUp;
    std::string linkDown;
};

// One side of the demo: the host's observer of one client and the receiving
// end of that side's link. It shows every callback on the timeline and keeps
// what they said, so that the side's steps can wait for them.
class DemoSide final : public mirel_rdp::IMRDPClientObserver, public LinkSink {
public:
    DemoSide(std::string label, Timeline& timeline);

    // Before the link starts delivering.
    void Attach(mirel_rdp::IMRDPClient* client, PacketLink* link);

    const std::string& Label() const { return label; }
    Timeline& Events() { return timeline; }

    // Waits until `ready` holds, the other side gives up or goes, or the
    // deadline passes; false with a one-line `error` unless `ready` held.
    bool WaitFor(const std::string& what, const std::function<bool(const SideState&)>& ready,
                 Deadline deadline, std::string& error);
    SideState Snapshot();

    // A message from this host to the other host, outside the client: on a
    // channel that no client serves.
    void SendHostMessage(const std::string& text);

    // This side's verdict on its copy, kept here and told to the other side.
    void ReportCopy(const std::string& report);

    std::string TrafficSummary() const;

    void onStart() override;
    void onSendData(int channel, const char* packet, int length, int reserved) override;
    void onStop() override;
    void afterCreateDisk(const char* name, int result) override;
    void afterDestoryDisk(const char* name, int result) override;
    void onCreateRemoteDisk(const char* first, const char* second, const char* third) override;
    void onDestoryRemoteDisk(const char* first, const char* second) override;
    void afterDestoryDisks() override;
    void onDestoryRemoteDisks() override;
    void onLog(const char* text, int length) override;

    void OnPacket(const char* packet, int length) override;
    void OnLinkDown(const std::string& reason) override;

private:
    void Update(const std::function<void(SideState&)>& change);
    void OnServerText(const std::string& text);
    void OnHostMessage(const std::string& text);

    const std::string label;
    Timeline& timeline;
    mirel_rdp::IMRDPClient* client = nullptr;
    PacketLink* link = nullptr;

    // Guards state: the client's worker and reader threads, the threads
    // that deliver the other side's packets, and the side's own thread.
    std::mutex stateLock;
    std::condition_variable stateChanged;
    SideState state;
    // Only the reader thread of this side's client reports progress.
    ProgressBar progress;

    // Counted on the client's threads and the delivering threads.
    std::atomic<uint64_t> packetsSent{0};
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint64_t> packetsReceived{0};
    std::atomic<uint64_t> bytesReceived{0};
};

}  // namespace demo
