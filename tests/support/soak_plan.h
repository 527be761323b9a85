#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mirel_rdp::test_support {

// How large a soak this run makes, and with which seed.
struct SoakPlan {
    uint64_t seed = 0;
    int pairs = 0;
    int faultThreads = 0;
    std::chrono::seconds duration{0};
    // Longest stream message, and the stream's rate per server program.
    uint32_t maxLength = 0;
    uint32_t rateKib = 0;
    // 1 MiB messages in one burst: more than the bound holds.
    int burstMessages = 0;
    // A host call that has not returned after this hangs.
    std::chrono::seconds hangLimit{0};
    // Resident size is checked natively only: the sanitizers' own memory
    // would be measured too.
    bool checkResidentSize = false;
};

// MIREL_RDP_SOAK_SEED=N replays a seed, MIREL_RDP_SOAK_SECONDS=N sets the
// length; otherwise a fresh seed, and seconds in an ordinary run, minutes
// with MIREL_RDP_SOAK=1 (within the test runner's time-out).
SoakPlan PlanSoak();

std::string Describe(const SoakPlan& plan);

}  // namespace mirel_rdp::test_support
