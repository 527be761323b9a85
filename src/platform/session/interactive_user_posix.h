#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/session/session_source_posix.h"

namespace mirel_rdp::platform {

// The identity and environment that an asUser launch takes on, the POSIX
// counterpart of the token and environment block of a session's explorer.exe.
struct InteractiveUser {
    // The process of the session that the environment came from.
    pid_t sessionProcess = 0;
    // The account's real ids and groups, never those a process runs with.
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // The account's home folder, where the server starts.
    std::string home;
    // "NAME=value" entries: the account's and the allowed session variables.
    std::vector<std::string> environment;
};

// The user of the active graphical session (see active_session_posix.h) as
// `source` tells it, with the environment taken from the first process, in
// pid order, of that session whose real and effective user and group are the
// account's. Empty when there is no session, no account for its user or no
// such process, with `whyNot` saying which.
std::optional<InteractiveUser> FindInteractiveUser(SessionSource& source, std::string& whyNot);

}  // namespace mirel_rdp::platform
