#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mirel_rdp::platform {

// A user as the account database has it: the identity a launch takes on,
// whatever ids the processes of that user happen to run with.
struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    // Every group of the account, its primary group included.
    std::vector<gid_t> groups;
    std::string name;
    std::string home;
    std::string shell;
};

// Empty when the database has no entry for the uid.
std::optional<UserAccount> LookUpAccount(uid_t uid);

}  // namespace mirel_rdp::platform
