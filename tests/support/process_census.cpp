#include "support/process_census.h"

#include <chrono>
#include <thread>

namespace mirel_rdp::test_support {

ProcessCensus SettledCensus(const ProcessCensus& baseline, const std::function<ProcessCensus()>& take) {
    ProcessCensus now = take();
    const auto settled = [&] {
        return (!now.threads || now.threads == baseline.threads) &&
               (!now.children || !baseline.children || now.children->size() == baseline.children->size());
    };
    for (int look = 0; look < 1000 && !settled(); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = take();
    }
    return now;
}

}  // namespace mirel_rdp::test_support
