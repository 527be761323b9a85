#pragma once

#include <cstdint>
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
    void CountFault(const std::string& kind);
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

private:
    std::mutex lock;  // the observers' threads (worker, reader, log writers) and the fault threads
    std::vector<std::string> violations;
    std::map<std::string, uint64_t> faults;
    std::vector<uint64_t> goodMessages;
    uint64_t goodBytes = 0;
    uint64_t largest = 0;
    uint64_t refusalLines = 0;
};

}  // namespace mirel_rdp::test_support
