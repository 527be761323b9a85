#pragma once

#include "platform/handle.h"
#include "platform/process.h"

namespace mirel_rdp::platform {

// Gives the set the job that its server process runs in: the job is closed
// once the release has waited for the process, and its other processes
// (the server's children) end with it. False when out of memory; the job is
// then the caller's still.
bool KeepJobWithSet(ProcessHandleSet& set, Handle job);

}  // namespace mirel_rdp::platform
