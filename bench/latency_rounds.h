#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel_rdp::bench {

// What the latency benchmark's pinger measures and how it reports it: one
// line of round-trip times in microseconds, as a log text (type 11).
inline constexpr uint16_t PingChannel = 1;
inline constexpr uint16_t StreamChannel = 2;
inline constexpr char LatencyReportPrefix[] = "latency ";

struct LatencyFigures {
    double p50 = 0;
    double p99 = 0;
    double p999 = 0;
    double max = 0;
    // Of each round trip, the time before the ping was written: its wait for
    // the pinger's own output while a stream message is being written there.
    double turnP50 = 0;
    double turnP99 = 0;
};

// "latency P50 P99 P999 MAX TURNP50 TURNP99"; the figures of a report, false
// for any other text.
std::string FormatLatencyReport(const LatencyFigures& figures);
bool ParseLatencyReport(const std::string& text, LatencyFigures& figures);
// The percentiles of a set of round trips and of their waits for the turn,
// in microseconds.
LatencyFigures FiguresOf(std::vector<double> roundTrips, std::vector<double> turns);

}  // namespace mirel_rdp::bench
