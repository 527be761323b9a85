#pragma once

#include <sys/types.h>

#include <string>

#include "platform/session/interactive_user_posix.h"

namespace mirel_rdp::platform {

// Everything the new child needs, made before it exists: between its birth
// and its exec it may allocate nothing.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdinFd = -1;
    int stdoutFd = -1;
    // The ids and groups to take on; null keeps ours.
    const InteractiveUser* identity = nullptr;
    // The folder to start in, "/" where it cannot be entered; null keeps ours.
    const char* folder = nullptr;
};

// Starts `plan.program` with its standard input and output on the two
// descriptors, standard error on the null device, no other descriptor of
// ours, every signal unblocked and at its default. The pidfd comes from the
// clone itself, so the child's end can be seen even when the host reaps it
// before we look (-1 on kernels without CLONE_PIDFD). False with `reason`
// naming the step that failed, the child's own steps included.
bool SpawnChild(const ChildPlan& plan, pid_t& pid, int& pidfd, std::string& reason);

}  // namespace mirel_rdp::platform
