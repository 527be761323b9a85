#pragma once

#include "platform/process.h"

namespace mirel_rdp::test_support {

// How a host may reap its children itself, as daemons do; a server process
// may then be gone from the process table before the client looks for it.
enum class HostReaping {
    IgnoresSigchld,       // the kernel reaps every child at once
    WaitsForAnyInHandler  // a SIGCHLD handler calls waitpid(-1)
};

// Whether this platform lets a host reap its children (POSIX only).
bool HostCanReapChildren();

// Makes this process reap its children as `reaping` says, for the rest of
// its life; false when the disposition could not be set.
bool ReapChildrenAsAHostDoes(HostReaping reaping);

// Whether some process still holds the write end of the pipe whose read end
// is `readEnd` (which holds nothing now): the server's output outlives it.
bool PipeStillHasAWriter(platform::PipeHandle readEnd);
// Waits, without a time limit, until every writer of that pipe has gone;
// what they write meanwhile is read and dropped.
void WaitForPipeWritersToGo(platform::PipeHandle readEnd);

}  // namespace mirel_rdp::test_support
