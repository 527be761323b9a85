/*
 * Translates two-way rounds to and from text and picks out the rounds one side generates, leaving
 * the part after the first colon to the one-way round's own functions.
 */
#include "duplex_rounds.h"

namespace mirel_rdp::bench {

bool ParseDuplexRound(const std::string& text, DuplexRound& round) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string who = text.substr(0, colon);
    if (who != "a" && who != "b" && who != "ab") {
        return false;
    }
    // "ab" sets both flags, "b" clears only fromA. They have already changed if ParseRound then
    // fails.
    round.fromA = who != "b";
    round.fromB = who != "a";
    return ParseRound(text.substr(colon + 1), round.round);
}

std::string FormatDuplexRound(const DuplexRound& round) {
    // With neither flag set the text starts with a colon, which ParseDuplexRound rejects.
    const std::string who = std::string(round.fromA ? "a" : "") + (round.fromB ? "b" : "");
    return who + ":" + FormatRound(round.round);
}

std::vector<RelayRound> RoundsFrom(const std::vector<DuplexRound>& rounds, bool a) {
    std::vector<RelayRound> from;
    for (const DuplexRound& each : rounds) {
        if (a ? each.fromA : each.fromB) {
            from.push_back(each.round);
        }
    }
    return from;
}

}  // namespace mirel_rdp::bench
