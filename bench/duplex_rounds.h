#pragma once

#include <string>
#include <vector>

#include "relay_rounds.h"

namespace mirel_rdp::bench {

// One round of the two-way relay: the same shape as a one-way round, and
// which of the two sides' programs generate it ("a", "b" or both). Every
// side's program gets the same list and takes the next round on each control
// code; each checks the rounds the other side generates.
struct DuplexRound {
    RelayRound round;
    bool fromA = true;
    bool fromB = true;
};

// "WHO:SIZE/KIND/COUNT[/RATE]", WHO "a", "b" or "ab".
bool ParseDuplexRound(const std::string& text, DuplexRound& round);
std::string FormatDuplexRound(const DuplexRound& round);

// The rounds that side `a` (true) or side b generates, in order.
std::vector<RelayRound> RoundsFrom(const std::vector<DuplexRound>& rounds, bool a);

}  // namespace mirel_rdp::bench
