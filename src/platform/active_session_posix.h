#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mirel_rdp::platform {

// The graphical session in front of the machine.
//
// Where systemd-logind runs, it is the active session of seat0, and its user
// is whoever logind says; a session of the greeter or with no active session
// at all is none. Where logind does not run (it knows no seat0), the fallback
// is the owner of a display socket: first /run/user/<uid>/wayland-0 owned by
// <uid> in a folder owned by <uid>, then /tmp/.X11-unix/X<n> in a folder
// owned by root, lowest <n> first. Sockets owned by root are passed over:
// a display server running as root says nothing of who uses it. Any local
// user can make an X11 socket, so on a machine without logind the fallback
// is only as trustworthy as the users of that machine.
struct ActiveSession {
    uid_t uid = 0;
    // logind's id of the session; empty when found through a socket.
    std::string logindSession;
    // The display of the socket that the fallback found: an X11 display
    // number, or the runtime folder that holds wayland-0.
    int x11Display = -1;
    std::string waylandRuntimeFolder;
};

std::optional<ActiveSession> FindActiveSession();

// Whether a process whose environment is `environment` belongs to the
// session: logind puts it in that session, or, in the fallback, its
// environment names the session's display socket.
bool IsProcessOfSession(const ActiveSession& session, pid_t pid, const std::vector<std::string>& environment);

// Where the fallback looks for display sockets. Only tests change them, to
// stand up a session of their own without touching the machine's folders.
struct DisplaySocketFolders {
    std::string x11 = "/tmp/.X11-unix";
    std::string runtime = "/run/user";
};
void SetDisplaySocketFolders(const DisplaySocketFolders& folders);

}  // namespace mirel_rdp::platform
