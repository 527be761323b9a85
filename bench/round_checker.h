#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "relay_rounds.h"

namespace mirel_rdp::bench {

// The receiving half of a relay program: checks every message on channel 1
// against the rounds it expects, taken in order, and after the last message
// of each round hands `report` its text: "relay-check ok round R messages N
// bytes B" or "relay-check failed round R: WHAT". Channel-0 messages are not
// its business and are ignored.
class RoundChecker {
public:
    RoundChecker(std::vector<RelayRound> rounds, std::function<void(const std::string&)> report);

    void Take(const uint8_t* message, size_t size);

private:
    const RoundMessages& MessagesOf(const RelayRound& round);

    const std::vector<RelayRound> rounds;
    const std::function<void(const std::string&)> report;
    std::map<std::pair<int32_t, bool>, std::unique_ptr<RoundMessages>> made;
    size_t current = 0;
    uint32_t received = 0;
    uint64_t bytes = 0;
    std::string problem;
};

}  // namespace mirel_rdp::bench
