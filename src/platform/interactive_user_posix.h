#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mirel_rdp::platform {

// The identity and environment that an asUser launch takes over, the POSIX
// counterpart of the token and environment block of a session's explorer.exe.
struct InteractiveUser {
    pid_t sessionProcess = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // "NAME=value" entries, as the session process has them.
    std::vector<std::string> environment;
};

// The owner of the first process, in pid order, that belongs to a graphical
// session: its effective user is not root and its environment has DISPLAY or
// WAYLAND_DISPLAY. Processes whose environment cannot be read are passed
// over. Empty when there is none.
std::optional<InteractiveUser> FindInteractiveUser();

}  // namespace mirel_rdp::platform
