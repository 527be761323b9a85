#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace demo {

// Turns a transfer's progress into a bar with bytes and MB/s, one line per
// tenth of the way, so that logs stay short.
class ProgressBar {
public:
    // A line to show, or nothing when the bar has not moved on enough.
    std::optional<std::string> Update(uint64_t done, uint64_t total);

private:
    // The first report: the rate is measured from there.
    std::optional<std::chrono::steady_clock::time_point> started;
    uint64_t startedAt = 0;
    int shownTenths = -1;
};

}  // namespace demo
