/*
 * Finds the session of the user at seat0 and tests whether a process belongs to it.
 * FindActiveSession asks the source for the active session first and then for its class, stopping
 * at the first answer that rules a session out and putting the reason in `whyNone`.
 * IsProcessOfSession takes the session found that way and checks one process against it.
 */
#include "platform/session/active_session_posix.h"

#include <cerrno>

#include "platform/session/session_environment_posix.h"
#include "platform/system_error_text.h"

namespace mirel_rdp::platform {

std::optional<ActiveSession> FindActiveSession(SessionSource& source, std::string& whyNone) {
    ActiveSession session;
    const int active = source.ActiveSessionOfSeat0(session.logindSession, session.uid);
    if (active == -ENXIO) {
        whyNone =
            "no logind session: logind knows no seat0, and the interactive user cannot be known "
            "without logind";
        return std::nullopt;
    }
    // A successful answer with an empty name also counts as no session, so the class is never
    // asked for "".
    if (active == -ENODATA || (active >= 0 && session.logindSession.empty())) {
        whyNone = "no logind session: seat0 has no active session";
        return std::nullopt;
    }
    if (active < 0) {
        whyNone =
            "no logind session: sd_seat_get_active: " + SystemErrorText(static_cast<unsigned long>(-active));
        return std::nullopt;
    }
    // The login screen's session belongs to the display manager's account.
    std::string sessionClass;
    const int classFound = source.ClassOfSession(session.logindSession, sessionClass);
    if (classFound < 0) {
        whyNone = "no logind session: sd_session_get_class: " +
                  SystemErrorText(static_cast<unsigned long>(-classFound));
        return std::nullopt;
    }
    if (sessionClass != "user") {
        whyNone = "no logind session: the active session of seat0 is of class " + sessionClass + ", not user";
        return std::nullopt;
    }
    return session;
}

bool IsProcessOfSession(SessionSource& source, const ActiveSession& session, pid_t pid,
                        const std::vector<std::string>& environment) {
    std::string processSession;
    // EnvironmentValue answers empty for a missing variable and for "DISPLAY=" alike, so a display
    // set to nothing does not count.
    return source.SessionOfProcess(pid, processSession) >= 0 && processSession == session.logindSession &&
           (!EnvironmentValue(environment, "DISPLAY").empty() ||
            !EnvironmentValue(environment, "WAYLAND_DISPLAY").empty());
}

}  // namespace mirel_rdp::platform
