#include "side_reports.h"

#include <algorithm>

#include "relay_rounds.h"

namespace mirel_rdp::bench {
namespace {

// Far beyond any round here; a relay that has not moved by then is stuck,
// and a run that would wait for it ten minutes is of no use to anyone.
constexpr auto StuckAfter = std::chrono::minutes(2);

}  // namespace

DuplexRoundResult AwaitDuplexRound(SideReports& atA, uint64_t seenA, SideReports& atB, uint64_t seenB,
                                   bool fromA, bool fromB, SideReports::Clock::time_point start) {
    DuplexRoundResult result;
    result.ok = true;
    SideReports::Clock::time_point end = start;
    // What a generates, b's program checks, and the other way round.
    const struct {
        bool expected;
        SideReports& reports;
        uint64_t seen;
        const char* direction;
    } waits[] = {{fromA, atB, seenB, "a to b"}, {fromB, atA, seenA, "b to a"}};
    for (const auto& wait : waits) {
        if (!wait.expected) {
            continue;
        }
        std::string text;
        SideReports::Clock::time_point when;
        if (!wait.reports.Wait(wait.seen, StuckAfter, text, when)) {
            result.ok = false;
            result.stuck = true;
            result.report += std::string(wait.direction) + ": nothing arrived for two minutes; ";
            continue;
        }
        if (text.rfind("relay-check ok", 0) != 0) {
            result.ok = false;
            result.report += std::string(wait.direction) + ": " + text + "; ";
        }
        end = std::max(end, when);
    }
    result.seconds = std::chrono::duration<double>(end - start).count();
    return result;
}

}  // namespace mirel_rdp::bench
