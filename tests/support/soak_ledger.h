#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mirel_rdp::test_support {

// What the soak saw, from every thread: the faults it made, the traffic the
// server programs reported good, and every broken promise.
class SoakLedger {
public:
    explicit SoakLedger(int pairs);

    void Violation(const std::string& what);
    // Something worth seeing in the timeline of a failure.
    void Event(const std::string& what);
    // A fault made, with where it was made.
    void CountFault(const std::string& kind, const std::string& where = "");
    void AddGood(int pair, uint64_t messages, uint64_t bytes, uint64_t largest);
    // A library line: the lines that refuse a call from a callback are
    // counted.
    void LibraryLine(const std::string& line);

    std::vector<std::string> Violations();
    std::vector<uint64_t> GoodMessagesPerPair();
    uint64_t RefusalLines();
    uint64_t FaultCount(const std::string& kind);
    // One line: faults by kind, traffic, largest message.
    std::string Summary();
    // The faults, library lines and violations before and around the first
    // violation, each with its time: what a failure is read from.
    std::string TimelineOfFirstViolation();

private:
    std::mutex lock;  // the observers' threads (worker, reader, log writers) and the fault threads
    void Note(std::string event);

    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::vector<std::string> violations;
    std::deque<std::string> timeline;
    // Where the first violation is in `timeline`, once there is one.
    size_t firstViolation = 0;
    bool violated = false;
    std::map<std::string, uint64_t> faults;
    std::vector<uint64_t> goodMessages;
    uint64_t goodBytes = 0;
    uint64_t largest = 0;
    uint64_t refusalLines = 0;
};

}  // namespace mirel_rdp::test_support
