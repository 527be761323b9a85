#include "demo_script.h"

#include <cstdio>
#include <filesystem>

#include "folder_compare.h"

namespace demo {

namespace {

// The control code that makes the sample server ping the remote one. It
// reaches both server programs, so both sides measure a round trip.
constexpr unsigned char PingControlCode = 1;

std::filesystem::path FromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string MegabytesText(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

bool IsGoodCopy(const std::string& report) {
    return report.rfind("copy ok", 0) == 0;
}

// The steps of one side: each call is shown before it is made, each wait
// ends at the demo's deadline, and the first failure is kept in `error`.
// A side that shares offers its folder and later withdraws it; a side whose
// peer shares checks its copy and sees it withdrawn. Both may do both, and
// then both transfers run at the same time.
class Steps {
public:
    Steps(mirel_rdp::IMRDPClient& client, DemoSide& side, const SideRole& role, Deadline deadline)
        : client(client), side(side), role(role), deadline(deadline) {}

    bool Offer();
    bool CheckOwnCopy();
    bool AwaitPeersCopy();
    bool Withdraw();
    bool AwaitWithdrawal();

    mirel_rdp::IMRDPClient& client;
    DemoSide& side;
    const SideRole& role;
    const Deadline deadline;
    std::string error;

    void Show(const std::string& call) { side.Events().Call(side.Label(), call); }
    bool Await(const std::string& what, const std::function<bool(const SideState&)>& ready) {
        return side.WaitFor(what, ready, deadline, error);
    }
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
    // Waits for the reply to CreateDisk or DestoryDisk and answers its result.
    bool AwaitResult(const char* what, std::map<std::string, int> SideState::*results,
                     const std::string& name, int& result) {
        if (!Await(std::string(what) + " of " + name,
                   [&](const SideState& s) { return (s.*results).count(name) > 0; })) {
            return false;
        }
        result = (side.Snapshot().*results)[name];
        return true;
    }
};

bool Steps::Offer() {
    const std::string& name = role.shareName;
    const std::string& folder = role.shareFolder;
    int result = 0;

    Show("CreateDisk(" + Quoted(name) + ", " + Quoted(folder) + ")");
    client.CreateDisk(name.c_str(), folder.c_str());
    if (!AwaitResult("afterCreateDisk", &SideState::createResults, name, result)) {
        return false;
    }
    if (result != 0) {
        return Fail("the server program refused the disk " + name + " with result " + std::to_string(result));
    }

    // A disk on a folder that does not exist: the result says so.
    const std::string missing = ToUtf8(FromUtf8(folder) / "no-such-folder");
    Show("CreateDisk(\"nowhere\", " + Quoted(missing) + ")");
    client.CreateDisk("nowhere", missing.c_str());
    if (!AwaitResult("afterCreateDisk", &SideState::createResults, "nowhere", result)) {
        return false;
    }
    if (result == 0) {
        return Fail("the server program accepted a disk on a missing folder");
    }

    Show("AddSharedDirectory(" + Quoted(name) + ", " + Quoted(folder) + ")");
    client.AddSharedDirectory(name.c_str(), folder.c_str());
    return true;
}

bool Steps::CheckOwnCopy() {
    if (!Await("onCreateRemoteDisk", [](const SideState& s) { return s.remoteDisk.has_value(); })) {
        return false;
    }
    const RemoteDisk disk = *side.Snapshot().remoteDisk;
    std::string report = "copy ok: the server program checked every file's CRC-32";
    if (!role.verifyFolder.empty()) {
        const FolderComparison comparison = CompareFolders(FromUtf8(role.verifyFolder), FromUtf8(disk.copy));
        report = comparison.same
                     ? "copy ok: " + std::to_string(comparison.files) + " files, " +
                           MegabytesText(comparison.bytes) + ", byte for byte the same as the original"
                     : "copy differs: " + comparison.difference;
    }
    side.Events().Note(side.Label(), report);
    side.ReportCopy(report);
    return IsGoodCopy(report) || Fail(report);
}

// Then pings: the control code reaches both server programs, and each pings
// the other.
bool Steps::AwaitPeersCopy() {
    if (!Await("the other side's copy of the share",
               [](const SideState& s) { return !s.peerCopyReport.empty(); })) {
        return false;
    }
    const std::string report = side.Snapshot().peerCopyReport;
    side.Events().Note(side.Label(), "the other side reports: " + report);
    if (!IsGoodCopy(report)) {
        return Fail("the other side's copy is wrong: " + report);
    }
    Show("SendControlCode(1)");
    client.SendControlCode(PingControlCode);
    return true;
}

bool Steps::Withdraw() {
    const std::string& name = role.shareName;
    int result = 0;
    Show("RemoveSharedDirectory(" + Quoted(name) + ", " + Quoted(role.shareFolder) + ")");
    client.RemoveSharedDirectory(name.c_str(), role.shareFolder.c_str());
    Show("DestoryDisk(" + Quoted(name) + ")");
    client.DestoryDisk(name.c_str());
    if (!AwaitResult("afterDestoryDisk", &SideState::destroyResults, name, result)) {
        return false;
    }
    if (result != 0) {
        return Fail("the server program could not destroy the disk " + name + ": result " +
                    std::to_string(result));
    }
    Show("DestoryDisks(\"demo finished\")");
    client.DestoryDisks("demo finished");
    return Await("afterDestoryDisks", [](const SideState& s) { return s.disksDestroyed; });
}

bool Steps::AwaitWithdrawal() {
    return Await("onDestoryRemoteDisk", [](const SideState& s) { return !s.destroyedRemoteDisks.empty(); }) &&
           Await("onDestoryRemoteDisks", [](const SideState& s) { return s.remoteDisksDestroyed; });
}

}  // namespace

std::string RunSide(mirel_rdp::IMRDPClient& client, DemoSide& side, const SideRole& role, Deadline deadline) {
    Steps steps(client, side, role, deadline);
    steps.Show("StartServer(" + role.serverCommandLine + ")");
    client.StartServer(role.serverCommandLine.c_str(), false);

    const bool shares = !role.shareFolder.empty();
    bool ok = steps.Await("onStart", [](const SideState& s) { return s.starts > 0; });
    if (ok) {
        side.SendHostMessage("ready " + side.Label() + (shares ? " shares" : " receives"));
        ok = steps.Await("the other side to start", [](const SideState& s) { return !s.peerLabel.empty(); });
    }
    const bool peerShares = side.Snapshot().peerShares;
    if (ok && !shares && !peerShares) {
        ok = steps.Fail("neither side shares a folder: give FOLDER to at least one side");
    }
    // Each step of the one transfer waits only for its own callbacks, so
    // the other transfer goes on meanwhile.
    ok = ok && (!shares || steps.Offer());
    ok = ok && (!peerShares || steps.CheckOwnCopy());
    ok = ok && (!shares || steps.AwaitPeersCopy());
    ok = ok && steps.Await("the ping's round trip",
                           [](const SideState& s) { return s.pingMilliseconds.has_value(); });
    ok = ok && (!shares || steps.Withdraw());
    ok = ok && (!peerShares || steps.AwaitWithdrawal());
    if (ok) {
        side.SendHostMessage("done");
        steps.Await("the other side to finish", [](const SideState& s) { return s.peerDone; });
    } else if (std::chrono::steady_clock::now() < deadline) {
        // So that the other side stops waiting for this one; at the deadline
        // it stops by itself.
        side.SendHostMessage("gave up: " + steps.error);
    }

    steps.Show("StopServer()");
    client.StopServer();
    const SideState last = side.Snapshot();
    if (steps.error.empty() && last.stops != last.starts) {
        steps.error = "onStop came " + std::to_string(last.stops) + " times for " +
                      std::to_string(last.starts) + " onStart";
    }
    if (steps.error.empty() && last.starts != 1) {
        steps.error = "the server program was started " + std::to_string(last.starts) + " times";
    }
    return steps.error;
}

}  // namespace demo
