#include "platform/session/interactive_user_posix.h"

#include <memory>
#include <string>

#include "platform/session/active_session_posix.h"
#include "platform/session/interactive_session.h"
#include "platform/proc_process_posix.h"
#include "platform/session/session_environment_posix.h"
#include "platform/session/user_account_posix.h"

namespace mirel_rdp::platform {

namespace {

// A setuid or setgid program of the user, or one that changed its ids, runs
// with rights that are not the user's; only a plain process of the user
// speaks for the session.
bool RunsPlainlyAs(const ProcProcess& process, const UserAccount& account) {
    return process.realUid == account.uid && process.effectiveUid == account.uid &&
           process.realGid == account.gid && process.effectiveGid == account.gid;
}

// The environment of `pid` when it may lend it to a launch in `session`.
std::optional<std::vector<std::string>> SessionEnvironmentOf(SessionSource& source, pid_t pid,
                                                             const ActiveSession& session,
                                                             const UserAccount& account) {
    const std::optional<ProcProcess> process = ReadProcProcess(pid);
    if (!process || !RunsPlainlyAs(*process, account)) {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> environment = ReadProcEnvironment(pid);
    // The ids are read again: the process may have changed them, or ended
    // and its pid been reused, while its environment was read.
    const std::optional<ProcProcess> after = ReadProcProcess(pid);
    if (!environment || !after || !RunsPlainlyAs(*after, account) ||
        !IsProcessOfSession(source, session, pid, *environment)) {
        return std::nullopt;
    }
    return environment;
}

}  // namespace

std::optional<InteractiveUser> FindInteractiveUser(SessionSource& source, std::string& whyNot) {
    const std::optional<ActiveSession> session = FindActiveSession(source, whyNot);
    if (!session) {
        return std::nullopt;
    }
    const std::optional<UserAccount> account = source.Account(session->uid);
    if (!account) {
        whyNot = "no account for uid " + std::to_string(session->uid) + ", the user of the active session";
        return std::nullopt;
    }
    for (const pid_t pid : ListProcessIds()) {
        if (auto environment = SessionEnvironmentOf(source, pid, *session, *account)) {
            InteractiveUser user;
            user.sessionProcess = pid;
            user.uid = account->uid;
            user.gid = account->gid;
            user.groups = account->groups;
            user.home = account->home;
            user.environment = BuildSessionEnvironment(*account, *environment);
            return user;
        }
    }
    whyNot =
        "no process of the active session runs plainly as its user with a display, to lend its "
        "environment";
    return std::nullopt;
}

bool IsInteractiveSessionProcess(uint32_t processId) {
    const std::shared_ptr<SessionSource> source = SystemSessionSource();
    std::string whyNone;
    const std::optional<ActiveSession> session = FindActiveSession(*source, whyNone);
    const std::optional<UserAccount> account = session ? source->Account(session->uid) : std::nullopt;
    return account &&
           SessionEnvironmentOf(*source, static_cast<pid_t>(processId), *session, *account).has_value();
}

}  // namespace mirel_rdp::platform
