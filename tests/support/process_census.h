#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace mirel_rdp::test_support {

// What this process holds right now, as far as the platform lets a test see
// it. A field is empty where the platform offers no way to count it.
struct ProcessCensus {
    // Open file descriptors (Linux: the entries of /proc/self/fd).
    std::optional<int> descriptors;
    // Threads of this process (Linux: the entries of /proc/self/task).
    std::optional<int> threads;
    // Resident memory of this process in bytes.
    std::optional<size_t> residentBytes;
    // Child processes of this process, running or ended but not yet reaped;
    // empty where children cannot be listed.
    std::optional<std::vector<unsigned>> children;
};

ProcessCensus TakeCensus();

// A census once the threads and children have gone back to `baseline`, or
// after LongWait of looking: they may take a moment to vanish after their
// joins and waits have returned, and no event says when. `take` makes each
// census.
ProcessCensus SettledCensus(const ProcessCensus& baseline,
                            const std::function<ProcessCensus()>& take = TakeCensus);

// Raises this process's limit of open descriptors towards `wanted`, as far as
// the hard limit allows; answers the limit now in force (0: no such limit).
size_t RaiseDescriptorLimit(size_t wanted);

}  // namespace mirel_rdp::test_support
