#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/session/user_account_posix.h"

namespace mirel_rdp::platform {

// What an asUser launch asks the system about the session in front of the
// machine: logind for the session and the account database for its user.
// Every function that asks takes the source as a parameter, so that a test
// can give a session of its own to the one launch it makes.
class SessionSource {
public:
    virtual ~SessionSource() = default;
    // The active session of seat0 and its user: 0, or the negative errno of
    // sd_seat_get_active (-ENXIO: logind knows no seat0; -ENODATA: seat0
    // has no active session).
    virtual int ActiveSessionOfSeat0(std::string& session, uid_t& uid) = 0;
    // The session's class ("user", "greeter", ...): 0 or a negative errno.
    virtual int ClassOfSession(const std::string& session, std::string& sessionClass) = 0;
    // The session a process belongs to: 0 or a negative errno.
    virtual int SessionOfProcess(pid_t pid, std::string& session) = 0;
    // Empty when the database has no entry for the uid.
    virtual std::optional<UserAccount> Account(uid_t uid) = 0;
};

// logind and the account database; never null.
std::shared_ptr<SessionSource> SystemSessionSource();

}  // namespace mirel_rdp::platform
