/*
 * Chooses the soak's size from the kind of run, then lets the environment replace the seed and the
 * duration. Describe puts the result, seed included, into one line, so a run can be repeated from
 * its log.
 */
#include "support/soak_plan.h"

#include <chrono>
#include <cstdlib>
#include <random>

#include "support/reliability_counts.h"
#include "support/server_fixture.h"

namespace mirel_rdp::test_support {
namespace {

uint64_t FreshSeed() {
    std::random_device device;
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The remainder keeps the seed below 1000000000, at most nine digits to copy.
    return ((uint64_t{device()} << 32) ^ device() ^ now) % 1000000000;
}

// Unset and empty both give the fallback. Parsing stops at the first non-digit, so "12x" gives 12
// and "x" gives 0.
uint64_t EnvironmentNumber(const char* name, uint64_t otherwise) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return otherwise;
    }
    return std::strtoull(value, nullptr, 10);
}

}  // namespace

SoakPlan PlanSoak() {
    SoakPlan plan;
    plan.seed = EnvironmentNumber("MIREL_RDP_SOAK_SEED", FreshSeed());
    const bool wine = RunsWindowsPrograms();
    const bool sanitized = BuiltWithSanitizer();
    plan.pairs = PlannedCount({3, 2, 2, 1, wine ? 2 : 4});
    plan.faultThreads = 3;
    // The test runner gives each test 180 s.
    plan.duration = std::chrono::seconds(PlannedCount({8, 8, 10, 8, 140}));
    // Comes after the planned value, which serves as its fallback.
    plan.duration = std::chrono::seconds(EnvironmentNumber("MIREL_RDP_SOAK_SECONDS", plan.duration.count()));
    // Wine is tested first, so a sanitized build under Wine gets 1 MiB, not 2.
    plan.maxLength = wine ? (1u << 20) : sanitized ? (2u << 20) : (4u << 20);
    plan.rateKib = wine ? 2048 : sanitized ? 4096 : 16384;
    plan.burstMessages = 36;
    plan.hangLimit = std::chrono::seconds(wine || sanitized ? 90 : 45);
    plan.checkResidentSize = !sanitized && !UnderValgrind() && !wine;
    return plan;
}

std::string Describe(const SoakPlan& plan) {
    return "seed " + std::to_string(plan.seed) + ", " + std::to_string(plan.pairs) + " pairs, " +
           std::to_string(plan.faultThreads) + " fault threads, " + std::to_string(plan.duration.count()) +
           " s, messages up to " + std::to_string(plan.maxLength) + " bytes at " +
           std::to_string(plan.rateKib) + " KiB/s a server (" + RunKindName() + ")";
}

}  // namespace mirel_rdp::test_support
