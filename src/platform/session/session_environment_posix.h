#pragma once

#include <string>
#include <vector>

#include "platform/session/user_account_posix.h"

namespace mirel_rdp::platform {

// The environment of a server launched in a user's session: HOME, USER,
// LOGNAME, SHELL and a standard PATH from the account, and from the session
// process only the variables that a desktop program needs to reach the
// display, the session bus and the runtime folder (an allow-list; nothing
// else, the loader's LD_* variables least of all).
std::vector<std::string> BuildSessionEnvironment(const UserAccount& account,
                                                 const std::vector<std::string>& sessionProcessEnvironment);

// The value of NAME in "NAME=value" entries; empty when absent.
std::string EnvironmentValue(const std::vector<std::string>& environment, const std::string& name);

}  // namespace mirel_rdp::platform
