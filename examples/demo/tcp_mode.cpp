/*
 * Plays one side of the demo over a single TCP connection. RunOverTcp checks the endpoint, gets a
 * socket from Listen or Connect, and wraps it in a TcpLink that feeds a DemoSide and its client
 * while RunSide does the work. Listen and Connect print their own errors and set the exit status,
 * so their caller only passes it on. The overall deadline bounds both the wait for a connection
 * and the run itself.
 */
#include <mirel_rdp/IMRDPClient.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "demo_script.h"
#include "endpoint.h"
#include "peak_memory.h"
#include "run_modes.h"
#include "tcp_link.h"

namespace demo {

namespace {

// How long --connect keeps trying a port that refuses; --help says so.
constexpr int ConnectRetrySeconds = 30;

// Cuts to whole milliseconds and stops at zero: 1.9 ms left gives 1, a deadline that has passed
// gives 0.
int MillisecondsUntil(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Written whole or not at all, so that a script that polls for the file
// never reads half a number.
bool WritePortFile(const std::string& file, uint16_t port) {
    // The partial file lies beside the target, so the rename stays within one file system.
    const std::filesystem::path path = PathFromUtf8(file);
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::trunc | std::ios::binary);
        out << port << "\n";
        // Flushed to learn of write errors. The stream then closes with this block, before the
        // rename, because Windows does not rename a file that is held open this way.
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    return !error;
}

SocketId Listen(const DemoOptions& options, const DemoSetup& setup, const Ipv4Endpoint& endpoint,
                int& status) {
    std::string error;
    uint16_t port = 0;
    const SocketId listener = ListenOn(endpoint, port, error);
    if (listener == NoSocket) {
        PrintError("A: cannot listen on " + EndpointText(endpoint) + ": " + error);
        status = ExitUsage;
        return NoSocket;
    }
    // Shows the port really bound, which differs from the requested one when that was 0.
    const Ipv4Endpoint bound{endpoint.address, port};
    std::printf("mrdp-demo: A: listening on %s\n", EndpointText(bound).c_str());
    // Output to a pipe is buffered, and the wait below may be long: without the flush a reader
    // would not see the address in time to connect.
    std::fflush(stdout);
    // Written only once the socket listens, so whoever reads the port can connect at once.
    if (!options.portFile.empty() && !WritePortFile(options.portFile, port)) {
        PrintError("A: cannot write the port file " + options.portFile);
        CloseSocket(listener);
        status = ExitUsage;
        return NoSocket;
    }
    const SocketId socket = AcceptOne(listener, MillisecondsUntil(setup.deadline), error);
    // One connection is all a run needs, so the listener goes whether or not somebody came.
    CloseSocket(listener);
    if (socket == NoSocket) {
        PrintError("A: no other side connected to " + EndpointText(bound) + ": " + error);
        status = ExitFailed;
    }
    return socket;
}

SocketId Connect(const DemoSetup& setup, const Ipv4Endpoint& endpoint, int& status) {
    // The listening side may still be starting: a refused connection is
    // tried again for a while.
    const auto limit = std::chrono::seconds(ConnectRetrySeconds);
    // The earlier limit wins: with 10 s left until the deadline, the attempts end after 10 s and
    // not 30.
    const Deadline giveUp = std::min(setup.deadline, std::chrono::steady_clock::now() + limit);
    std::string error;
    // Said once, so that a user who mistyped the port knows why nothing
    // happens for a while.
    bool saidWaiting = false;
    for (;;) {
        bool refused = false;
        // At least 1 ms, so that an attempt starting just as the time runs out still gets a
        // positive timeout.
        const SocketId socket = ConnectTo(endpoint, std::max(MillisecondsUntil(giveUp), 1), refused, error);
        if (socket != NoSocket) {
            return socket;
        }
        // Only a refusal is worth repeating; another failure ends the attempts at once, whatever
        // time is left.
        if (!refused || std::chrono::steady_clock::now() >= giveUp) {
            PrintError("B: cannot connect to " + EndpointText(endpoint) + ": " + error);
            status = ExitFailed;
            return NoSocket;
        }
        if (!saidWaiting) {
            // The extra half second rounds to the nearest second: 29.8 s left shows as 30, where
            // plain truncation would show 29.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                giveUp - std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
            std::printf("mrdp-demo: B: nobody listens on %s yet; trying again for up to %lld s\n",
                        EndpointText(endpoint).c_str(), static_cast<long long>(seconds.count()));
            std::fflush(stdout);
            saidWaiting = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace

int RunOverTcp(const DemoOptions& options, const DemoSetup& setup) {
    Ipv4Endpoint endpoint;
    std::string error;
    if (!ParseEndpoint(options.endpoint, endpoint, error)) {
        PrintError(error);
        return ExitUsage;
    }
    // Port 0 lets a listener take whichever port is free, but gives a connecting side nothing to
    // reach.
    if (options.mode == DemoMode::Connect && endpoint.port == 0) {
        PrintError("--connect needs the port that the other side listens on");
        return ExitUsage;
    }
    if (!StartSockets(error)) {
        PrintError("no sockets: " + error);
        return ExitFailed;
    }
    int status = ExitOk;
    const SocketId socket = options.mode == DemoMode::Listen ? Listen(options, setup, endpoint, status)
                                                             : Connect(setup, endpoint, status);
    if (socket == NoSocket) {
        return status;
    }

    // An empty share folder means that this side only receives.
    const bool shares = !setup.shareFolder.empty();
    // The listening side is A, the connecting one B, whichever shares.
    const std::string label = options.mode == DemoMode::Listen ? "A" : "B";
    const std::string other = options.mode == DemoMode::Listen ? "B" : "A";
    Timeline timeline(options.verbose);
    timeline.Note(label, "connected to side " + other + "; this side " +
                             std::string(shares ? "shares " + setup.shareFolder : "only receives"));
    TcpLink link(socket);
    DemoSide side(label, timeline);
    mirel_rdp::IMRDPClient* client = mirel_rdp::IMRDPClient::createNew(&side);
    // Attached before the link starts, since packets may arrive at once and the side passes them
    // to its client.
    side.Attach(client, &link);
    link.Start(side);
    // Unlike the in-memory mode, this process does not know the other side's folder, so the one to
    // compare the copy with comes from the options.
    const SideRole role{ServerCommandFor(setup, label), options.shareName, setup.shareFolder,
                        options.verifyFolder};
    error = RunSide(*client, side, role, setup.deadline);
    // Closed here and not left to the destructor: `side` is declared after `link` and so destroyed
    // first, while the receiver may still call it. The client too must stay until that thread has
    // stopped.
    link.Close();
    client->Release();

    timeline.Note(label, side.TrafficSummary());
    if (!error.empty()) {
        PrintError(label + ": " + error);
        return ExitFailed;
    }
    const std::string memory = CheckPeakResident(options.maxResidentMebibytes, timeline, label);
    if (!memory.empty()) {
        PrintError(label + ": " + memory);
        return ExitFailed;
    }
    const SideState end = side.Snapshot();
    // The receiving side judges a copy, so the report on what was sent here comes from the peer.
    const std::string sent = shares ? end.peerCopyReport : "nothing shared";
    const std::string received = end.peerShares ? end.ownCopyReport : "nothing shared";
    // Turns this side's view into fixed directions: on B, what went from A to B is what was
    // received.
    const std::string& fromA = label == "A" ? sent : received;
    const std::string& fromB = label == "A" ? received : sent;
    std::printf("mrdp-demo: %s: passed. A to B: %s; B to A: %s; ping round trip %.3f ms\n", label.c_str(),
                fromA.c_str(), fromB.c_str(), *end.pingMilliseconds);
    return ExitOk;
}

}  // namespace demo
