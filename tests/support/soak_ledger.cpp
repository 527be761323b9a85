/*
 * Collects what the soak's threads report, under one mutex, and turns it into counts, a summary
 * and a timeline. Events, faults, library lines and violations all pass through Note, which stamps
 * them with the time since the ledger was made. The timeline rolls until the first violation and
 * then fills up and stops, so a long run keeps the part around the failure.
 */
#include "support/soak_ledger.h"

#include <algorithm>

namespace mirel_rdp::test_support {

SoakLedger::SoakLedger(int pairs) : goodMessages(static_cast<size_t>(pairs), 0) {}

namespace {

// Enough to see a few seconds before the first violation, and after it.
constexpr size_t TimelineBefore = 400;
constexpr size_t TimelineAfter = 100;

}  // namespace

// Under lock.
void SoakLedger::Note(std::string event) {
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    event = std::to_string(since.count()) + " ms  " + event;
    // Before a violation the oldest entry makes way for the newest. Afterwards nothing is dropped,
    // so firstViolation stays a valid index: at 399 the timeline grows to 499 entries, the
    // violation and 99 after it.
    if (!violated) {
        timeline.push_back(std::move(event));
        if (timeline.size() > TimelineBefore) {
            timeline.pop_front();
        }
    } else if (timeline.size() < firstViolation + TimelineAfter) {
        timeline.push_back(std::move(event));
    }
}

void SoakLedger::Violation(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    // Noted while `violated` is still false, so the entry is sure to be added and is the last one
    // when its index is taken.
    Note("VIOLATION " + what);
    if (!violated) {
        violated = true;
        firstViolation = timeline.size() - 1;
    }
    // The first ones tell the story; a flood would only hide it.
    if (violations.size() < 200) {
        violations.push_back(what);
    }
}

void SoakLedger::Event(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    Note(what);
}

void SoakLedger::CountFault(const std::string& kind, const std::string& where) {
    std::lock_guard<std::mutex> guard(lock);
    Note("fault " + kind + (where.empty() ? "" : " " + where));
    ++faults[kind];
}

void SoakLedger::AddGood(int pair, uint64_t messages, uint64_t bytes, uint64_t size) {
    std::lock_guard<std::mutex> guard(lock);
    // `pair` must be below the number given to the constructor; the vector does not grow.
    goodMessages[static_cast<size_t>(pair)] += messages;
    goodBytes += bytes;
    largest = std::max(largest, size);
}

void SoakLedger::LibraryLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    // Cuts trailing newlines and NULs. The set is given its length because the NUL would otherwise
    // end it, and a line of nothing else becomes empty, as npos + 1 is 0.
    Note(line.substr(0, line.find_last_not_of(std::string("\n\0", 2)) + 1));
    if (line.find("refused inside an observer callback") != std::string::npos) {
        ++refusalLines;
    }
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
    // Looked up with find, since operator[] would add a zero entry that Summary then lists.
    const auto found = faults.find(kind);
    return found == faults.end() ? 0 : found->second;
}

std::string SoakLedger::TimelineOfFirstViolation() {
    std::lock_guard<std::mutex> guard(lock);
    std::string text;
    for (const std::string& event : timeline) {
        text += "  " + event + "\n";
    }
    return text;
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
