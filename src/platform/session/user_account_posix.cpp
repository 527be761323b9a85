/*
 * Reads a uid's passwd entry, then its group list, into one account, growing each buffer until the
 * answer fits; either lookup failing gives an empty result.
 */
#include "platform/session/user_account_posix.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace mirel_rdp::platform {

namespace {

constexpr size_t LargestRecordBuffer = 1 << 20;
constexpr int LargestGroupCount = 65536;

}  // namespace

std::optional<UserAccount> LookUpAccount(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    for (;;) {
        const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // Eight doublings take 4096 bytes to the limit; ERANGE at 1 MiB ends the lookup as failed.
        if (error == ERANGE && buffer.size() < LargestRecordBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        break;
    }
    UserAccount account;
    account.uid = entry.pw_uid;
    account.gid = entry.pw_gid;
    // The entry's strings point into `buffer`, so the account takes copies.
    account.name = entry.pw_name != nullptr ? entry.pw_name : "";
    account.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    account.shell = entry.pw_shell != nullptr ? entry.pw_shell : "";
    if (account.name.empty()) {
        return std::nullopt;
    }
    // What initgroups would give the user at login, worked out here because
    // the forked child may not read the database.
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
        // A short array leaves the needed number in `count`: 40 groups against 32 slots resize to
        // 40. Without growth the loop could repeat forever.
        if (count <= static_cast<int>(groups.size()) || count > LargestGroupCount) {
            return std::nullopt;
        }
        groups.resize(static_cast<size_t>(count));
    }
    // Now `count` is the number stored: 3 groups cut 32 slots to 3.
    groups.resize(static_cast<size_t>(count));
    account.groups = std::move(groups);
    return account;
}

}  // namespace mirel_rdp::platform
