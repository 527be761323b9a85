/*
 * Answers a progress report with a finished line of text only when the transfer has reached a new
 * tenth; the first call also sets the start for the rate.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace demo {

std::optional<std::string> ProgressBar::Update(uint64_t done, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!started) {
        started = now;
        startedAt = done;
    }
    // An empty transfer counts as complete, which avoids dividing by zero. The cap keeps filled
    // within width, since width - filled must not go negative.
    const double fraction =
        total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int tenths = static_cast<int>(fraction * 10);
    // A jump from 12% to 47% gives a single line, and a fall back gives none.
    if (tenths <= shownTenths) {
        return std::nullopt;
    }
    shownTenths = tenths;
    const int width = 30;
    const int filled = static_cast<int>(fraction * width);
    const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
    const double seconds = std::chrono::duration<double>(now - *started).count();
    const double megabytes = static_cast<double>(done) / 1e6;
    char line[160];
    // The first call has zero seconds, so it shows no rate.
    if (seconds > 0.01) {
        std::snprintf(line, sizeof line, "[%s] %3d%%  %.1f of %.1f MB  %.1f MB/s", bar.c_str(),
                      static_cast<int>(fraction * 100), megabytes, static_cast<double>(total) / 1e6,
                      static_cast<double>(done - startedAt) / 1e6 / seconds);
    } else {
        std::snprintf(line, sizeof line, "[%s] %3d%%  %.1f of %.1f MB", bar.c_str(),
                      static_cast<int>(fraction * 100), megabytes, static_cast<double>(total) / 1e6);
    }
    return std::string(line);
}

}  // namespace demo
