#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/session/session_source_posix.h"

namespace mirel_rdp::platform {

// The graphical session in front of the machine: logind's active session of
// seat0, of class "user", and its user as logind says. A session of the
// greeter, a seat without an active session, or a machine where logind knows
// no seat0 has none: without logind nothing that any local user could not
// fake (a display socket, a process's environment) tells who sits there.
struct ActiveSession {
    uid_t uid = 0;
    // logind's id of the session.
    std::string logindSession;
};

// Empty, with `whyNone` saying why, when there is no such session.
std::optional<ActiveSession> FindActiveSession(SessionSource& source, std::string& whyNone);

// Whether a process whose environment is `environment` belongs to the
// session: logind puts it in that session, and it names a display.
bool IsProcessOfSession(SessionSource& source, const ActiveSession& session, pid_t pid,
                        const std::vector<std::string>& environment);

}  // namespace mirel_rdp::platform
