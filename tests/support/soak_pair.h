#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/soak_ledger.h"
#include "support/soak_plan.h"
#include "support/soak_side.h"
#include "support/soak_watchdog.h"

namespace mirel_rdp::test_support {

// Two clients made together, each relaying to the other in process.
struct PairGeneration {
    std::array<std::unique_ptr<SoakSide>, 2> sides;
    // links[s] carries what side s sends to the other side.
    std::array<std::unique_ptr<SoakLink>, 2> links;
};

// One pair of the soak across its generations: every lifecycle change of
// its clients goes through here, one at a time, and tells the observers
// when callbacks must have stopped.
class SoakPair {
public:
    SoakPair(int index, const SoakPlan& plan, SoakLedger& ledger, SoakWatchdog& watchdog, std::string folder);

    int Index() const { return index; }
    // The clients now; a generation being released lets no call in.
    std::shared_ptr<PairGeneration> Current();

    void Open(SoakWatchdog::Slot& slot);
    void Restart(int side, SoakWatchdog::Slot& slot);
    // Both released, with or without a StopServer first, and made anew.
    void Recreate(bool stopFirst, SoakWatchdog::Slot& slot);
    // A client whose callback asked for a stop is stopped by the host (which
    // waits for that stop) and started again.
    void ReviveAskedStops(SoakWatchdog::Slot& slot);
    // Released for good.
    void Close(bool stopFirst, SoakWatchdog::Slot& slot);

private:
    std::shared_ptr<PairGeneration> Make();
    // Under lifecycle: a new generation becomes the current one and starts.
    void StartFresh(SoakWatchdog::Slot& slot);
    std::string CommandLine(int side) const;
    void Start(SoakSide& side, SoakWatchdog::Slot& slot);
    void Stop(SoakSide& side, SoakWatchdog::Slot& slot);
    void ReleaseGeneration(PairGeneration& generation, bool stopFirst, SoakWatchdog::Slot& slot);

    const int index;
    const SoakPlan plan;
    SoakLedger& ledger;
    const std::string folder;
    std::array<SoakWatchdog::Slot*, 2> relaySlots;
    std::mutex lifecycle;    // the fault threads and the test thread: one lifecycle change at a time
    std::mutex currentLock;  // every thread that reads `current`, and the one that replaces it
    std::shared_ptr<PairGeneration> current;  // under currentLock
    uint64_t generations = 0;                 // under lifecycle
    // Released generations, kept whole so that a late callback still finds
    // its observer, and a fault thread that still holds one its gates.
    std::vector<std::shared_ptr<PairGeneration>> retired;  // under lifecycle
};

}  // namespace mirel_rdp::test_support
