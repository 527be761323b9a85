/*
 * Reduces raw timing samples to six figures and carries them as one line of text. FiguresOf sorts
 * its own copies first, because Percentile picks by position and needs ascending input. Formatting
 * and parsing must keep the same field order, or values land in the wrong figures.
 */
#include "latency_rounds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mirel_rdp::bench {

std::string FormatLatencyReport(const LatencyFigures& figures) {
    char text[160];
    std::snprintf(text, sizeof text, "%s%.1f %.1f %.1f %.1f %.1f %.1f", LatencyReportPrefix, figures.p50,
                  figures.p99, figures.p999, figures.max, figures.turnP50, figures.turnP99);
    return text;
}

// The prefix may stand anywhere in the text. On false, the leading figures may already be
// overwritten.
bool ParseLatencyReport(const std::string& text, LatencyFigures& figures) {
    const size_t at = text.find(LatencyReportPrefix);
    if (at == std::string::npos) {
        return false;
    }
    return std::sscanf(text.c_str() + at + std::strlen(LatencyReportPrefix), "%lf %lf %lf %lf %lf %lf",
                       &figures.p50, &figures.p99, &figures.p999, &figures.max, &figures.turnP50,
                       &figures.turnP99) == 6;
}

namespace {

double Percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) {
        return 0;
    }
    // No interpolation: with 4 samples, 0.5 gives index 2, the third smallest, and 0.99 gives
    // 3.96, cut to index 3. The clamp keeps a share of 1 inside the vector.
    return sorted[std::min(sorted.size() - 1,
                           static_cast<size_t>(share * static_cast<double>(sorted.size())))];
}

}  // namespace

LatencyFigures FiguresOf(std::vector<double> roundTrips, std::vector<double> turns) {
    std::sort(roundTrips.begin(), roundTrips.end());
    std::sort(turns.begin(), turns.end());
    LatencyFigures figures;
    figures.p50 = Percentile(roundTrips, 0.5);
    figures.p99 = Percentile(roundTrips, 0.99);
    figures.p999 = Percentile(roundTrips, 0.999);
    figures.max = roundTrips.empty() ? 0 : roundTrips.back();
    figures.turnP50 = Percentile(turns, 0.5);
    figures.turnP99 = Percentile(turns, 0.99);
    return figures;
}

}  // namespace mirel_rdp::bench
