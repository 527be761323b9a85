#include "latency_rounds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mirel_rdp::bench {

std::string FormatLatencyReport(const LatencyFigures& figures) {
    char text[128];
    std::snprintf(text, sizeof text, "%s%.1f %.1f %.1f %.1f", LatencyReportPrefix, figures.p50, figures.p99,
                  figures.p999, figures.max);
    return text;
}

bool ParseLatencyReport(const std::string& text, LatencyFigures& figures) {
    const size_t at = text.find(LatencyReportPrefix);
    if (at == std::string::npos) {
        return false;
    }
    return std::sscanf(text.c_str() + at + std::strlen(LatencyReportPrefix), "%lf %lf %lf %lf", &figures.p50,
                       &figures.p99, &figures.p999, &figures.max) == 4;
}

LatencyFigures FiguresOf(std::vector<double> roundTrips) {
    LatencyFigures figures;
    if (roundTrips.empty()) {
        return figures;
    }
    std::sort(roundTrips.begin(), roundTrips.end());
    const auto at = [&](double share) {
        const size_t index = std::min(roundTrips.size() - 1, static_cast<size_t>(share * roundTrips.size()));
        return roundTrips[index];
    };
    figures.p50 = at(0.5);
    figures.p99 = at(0.99);
    figures.p999 = at(0.999);
    figures.max = roundTrips.back();
    return figures;
}

}  // namespace mirel_rdp::bench
