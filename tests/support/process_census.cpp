/*
 * Takes censuses until one matches the baseline, and returns the last one either way, so the
 * caller must still compare it.
 */
#include "support/process_census.h"

#include "support/bounded_call.h"
#include "support/server_fixture.h"

namespace mirel_rdp::test_support {

ProcessCensus SettledCensus(const ProcessCensus& baseline, const std::function<ProcessCensus()>& take) {
    ProcessCensus now;
    HoldsBefore(LongWait, [&] {
        now = take();
        // Children are compared by number, not by id; uncounted fields hold nothing up.
        return (!now.threads || now.threads == baseline.threads) &&
               (!now.children || !baseline.children || now.children->size() == baseline.children->size());
    });
    return now;
}

}  // namespace mirel_rdp::test_support
