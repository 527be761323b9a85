#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mirel_rdp::platform {

// What /proc shows of one process: enough to decide whether it may lend its
// session's environment to a launch.
struct ProcProcess {
    pid_t pid = 0;
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    gid_t realGid = 0;
    gid_t effectiveGid = 0;
};

// Every process id under /proc, in ascending order.
std::vector<pid_t> ListProcessIds();

// The ids of a process from /proc/<pid>/status; empty when it has gone or
// the file does not read as expected.
std::optional<ProcProcess> ReadProcProcess(pid_t pid);

// Its "NAME=value" entries from /proc/<pid>/environ; empty when unreadable.
std::optional<std::vector<std::string>> ReadProcEnvironment(pid_t pid);

}  // namespace mirel_rdp::platform
