/*
 * Follows a stream of relayed messages through the expected rounds: Take counts each message,
 * keeps the first mismatch, reports when the round's count is reached and clears its counters for
 * the next. The expected contents come from RoundMessages objects, made on first use for each pair
 * of size and compressibility. Take uses no lock, so calls must not overlap.
 */
#include "round_checker.h"

#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp::bench {

RoundChecker::RoundChecker(std::vector<RelayRound> rounds, std::function<void(const std::string&)> report)
    : rounds(std::move(rounds)), report(std::move(report)) {}

void RoundChecker::Take(const uint8_t* message, size_t size) {
    if (wire::ReadU16(message + PipeMessageHeader::ChannelOffset) == 0) {
        return;
    }
    if (current >= rounds.size()) {
        report("relay-check failed round " + std::to_string(current + 1) +
               ": a message after the last round");
        return;
    }
    const RelayRound& round = rounds[current];
    if (problem.empty()) {
        // After a first problem, later messages are only counted, so a bad message 3 still lets
        // the round end at its count and the next one start in step.
        problem = MessagesOf(round).Check(received, message, size);
        if (!problem.empty()) {
            problem = "message " + std::to_string(received) + ": " + problem;
        }
    }
    ++received;
    bytes += size;
    if (received == round.count) {
        const std::string name = "round " + std::to_string(current + 1);
        report(problem.empty() ? "relay-check ok " + name + " messages " + std::to_string(received) +
                                     " bytes " + std::to_string(bytes)
                               : "relay-check failed " + name + ": " + problem);
        ++current;
        received = 0;
        bytes = 0;
        problem.clear();
    }
}

const RoundMessages& RoundChecker::MessagesOf(const RelayRound& round) {
    auto& entry = made[{round.size, round.compressible}];
    if (!entry) {
        entry = std::make_unique<RoundMessages>(round.size, round.compressible);
    }
    return *entry;
}

}  // namespace mirel_rdp::bench
