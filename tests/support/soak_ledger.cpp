#include "support/soak_ledger.h"

#include <algorithm>

namespace mirel_rdp::test_support {

SoakLedger::SoakLedger(int pairs) : goodMessages(static_cast<size_t>(pairs), 0) {}

void SoakLedger::Violation(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    // The first ones tell the story; a flood would only hide it.
    if (violations.size() < 200) {
        violations.push_back(what);
    }
}

void SoakLedger::CountFault(const std::string& kind) {
    std::lock_guard<std::mutex> guard(lock);
    ++faults[kind];
}

void SoakLedger::AddGood(int pair, uint64_t messages, uint64_t bytes, uint64_t size) {
    std::lock_guard<std::mutex> guard(lock);
    goodMessages[static_cast<size_t>(pair)] += messages;
    goodBytes += bytes;
    largest = std::max(largest, size);
}

void SoakLedger::LibraryLine(const std::string& line) {
    if (line.find("refused inside an observer callback") == std::string::npos) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    ++refusalLines;
}

std::vector<std::string> SoakLedger::Violations() {
    std::lock_guard<std::mutex> guard(lock);
    return violations;
}

std::vector<uint64_t> SoakLedger::GoodMessagesPerPair() {
    std::lock_guard<std::mutex> guard(lock);
    return goodMessages;
}

uint64_t SoakLedger::RefusalLines() {
    std::lock_guard<std::mutex> guard(lock);
    return refusalLines;
}

uint64_t SoakLedger::FaultCount(const std::string& kind) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = faults.find(kind);
    return found == faults.end() ? 0 : found->second;
}

std::string SoakLedger::Summary() {
    std::lock_guard<std::mutex> guard(lock);
    uint64_t messages = 0;
    for (uint64_t count : goodMessages) {
        messages += count;
    }
    std::string text = std::to_string(messages) + " messages whole and in order, " +
                       std::to_string(goodBytes >> 20) + " MiB, largest " + std::to_string(largest) +
                       " bytes; faults:";
    for (const auto& [kind, count] : faults) {
        text += " " + kind + " " + std::to_string(count);
    }
    return text;
}

}  // namespace mirel_rdp::test_support
