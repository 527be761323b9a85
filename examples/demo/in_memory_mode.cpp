#include <mirel_rdp/IMRDPClient.h>

#include <cstdio>
#include <thread>

#include "demo_script.h"
#include "memory_link.h"
#include "peak_memory.h"
#include "run_modes.h"

namespace demo {

int RunInMemory(const DemoOptions& options, const DemoSetup& setup) {
    Timeline timeline(options.verbose);
    MemoryLinkPair links;
    DemoSide a("A", timeline);
    DemoSide b("B", timeline);
    mirel_rdp::IMRDPClient* clientA = mirel_rdp::IMRDPClient::createNew(&a);
    mirel_rdp::IMRDPClient* clientB = mirel_rdp::IMRDPClient::createNew(&b);
    a.Attach(clientA, &links.First());
    b.Attach(clientB, &links.Second());
    links.First().Start(a);
    links.Second().Start(b);

    // Each side compares its copy with the folder that the other shares.
    const SideRole roleA{ServerCommandFor(setup, "A"), options.shareName, setup.shareFolder,
                         setup.secondShareFolder};
    const SideRole roleB{ServerCommandFor(setup, "B"), options.shareName, setup.secondShareFolder,
                         setup.shareFolder};
    std::string errorA;
    std::string errorB;
    // Each side closes its end when done, which tells the other side. Both
    // clients are released only after both sides have stopped: until then a
    // side may still hand packets to the other.
    std::thread sideA([&] {
        errorA = RunSide(*clientA, a, roleA, setup.deadline);
        links.First().Close();
    });
    std::thread sideB([&] {
        errorB = RunSide(*clientB, b, roleB, setup.deadline);
        links.Second().Close();
    });
    sideA.join();
    sideB.join();
    clientA->Release();
    clientB->Release();

    timeline.Note("A", a.TrafficSummary());
    timeline.Note("B", b.TrafficSummary());
    if (!errorA.empty() || !errorB.empty()) {
        // One line: the side whose failure made the other give up.
        const bool aFollowedB = errorA.empty() || (!errorB.empty() && errorA.rfind("the other side", 0) == 0);
        PrintError(aFollowedB ? "B: " + errorB : "A: " + errorA);
        return ExitFailed;
    }
    const std::string memory = CheckPeakResident(options.maxResidentMebibytes, timeline, "");
    if (!memory.empty()) {
        PrintError(memory);
        return ExitFailed;
    }
    const SideState endA = a.Snapshot();
    const SideState endB = b.Snapshot();
    std::printf("mrdp-demo: passed. A to B: %s; B to A: %s; ping round trips %.3f ms (A) and %.3f ms (B)\n",
                endB.ownCopyReport.c_str(), endA.ownCopyReport.c_str(), *endA.pingMilliseconds,
                *endB.pingMilliseconds);
    return ExitOk;
}

}  // namespace demo
