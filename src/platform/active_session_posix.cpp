/*
 * Finds the user whose graphical session is in front and tells whether a given process belongs to
 * it. logind is asked first, and the display sockets are searched only when it answers -ENXIO,
 * Wayland before X11. Each way of finding a session fills its own field of ActiveSession, and
 * IsProcessOfSession picks its test by the field that is set, so the two functions must change
 * together. The socket folders are the shared state, copied under their lock before a search.
 */
#include "platform/active_session_posix.h"

#include <dirent.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/session_environment_posix.h"

namespace mirel_rdp::platform {

namespace {

// Guards socketFolders: set by a test's thread, read by the worker threads
// that launch.
std::mutex socketFoldersLock;
DisplaySocketFolders socketFolders;

// Returns a copy, so that the lock is not held while folders are read and one search sees a
// matching pair of paths.
DisplaySocketFolders CurrentSocketFolders() {
    std::lock_guard<std::mutex> hold(socketFoldersLock);
    return socketFolders;
}

// sd-login allocates its strings with malloc and leaves them to the caller, so they need free
// rather than delete.
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};
using SdText = std::unique_ptr<char, FreeDeleter>;

// The numbers <n> of the entries named prefix<n> of a folder, ascending.
std::vector<long> NumberedEntries(const std::string& folder, const std::string& prefix) {
    std::vector<long> numbers;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return numbers;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // A name equal to the prefix has no number and is skipped. With an empty prefix every name
        // gets past here, and "." and ".." fall to the digit test.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string digits = name.substr(prefix.size());
        // At most nine digits, so the value stays below 1000000000 and fits an int, which
        // FindX11Socket relies on when it casts.
        if (digits.size() < 10 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            numbers.push_back(std::strtol(digits.c_str(), nullptr, 10));
        }
    }
    closedir(listing);
    // readdir promises no order; sorting as numbers puts 9 before 10 and lets callers take the
    // first match as the lowest.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// lstat, so that a symbolic link never stands in for the real thing.
bool IsOwned(const std::string& path, mode_t type, uid_t owner) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == owner;
}

std::optional<uid_t> SocketOwner(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return std::nullopt;
    }
    return info.st_uid;
}

std::optional<ActiveSession> FindWaylandSocket(const std::string& runtime) {
    for (const long number : NumberedEntries(runtime, "")) {
        const uid_t uid = static_cast<uid_t>(number);
        const std::string folder = runtime + "/" + std::to_string(number);
        // An empty optional differs from every uid, so a missing socket is passed over just like
        // one with another owner.
        if (uid == 0 || !IsOwned(folder, S_IFDIR, uid) || SocketOwner(folder + "/wayland-0") != uid) {
            continue;
        }
        ActiveSession session;
        session.uid = uid;
        session.waylandRuntimeFolder = folder;
        return session;
    }
    return std::nullopt;
}

std::optional<ActiveSession> FindX11Socket(const std::string& x11) {
    // The folder is world-writable; made by anyone but root, its sockets
    // could all be someone's invention.
    if (!IsOwned(x11, S_IFDIR, 0)) {
        return std::nullopt;
    }
    for (const long number : NumberedEntries(x11, "X")) {
        // The name gives only the display number, so the user comes from the owner of the socket:
        // X1 owned by uid 1000 gives display 1 and user 1000.
        const std::optional<uid_t> owner = SocketOwner(x11 + "/X" + std::to_string(number));
        if (!owner || *owner == 0) {
            continue;
        }
        ActiveSession session;
        session.uid = *owner;
        session.x11Display = static_cast<int>(number);
        return session;
    }
    return std::nullopt;
}

// The display number of a DISPLAY value that names a local socket (":N",
// ":N.S", "unix:N"); -1 for anything else, such as a forwarded TCP display.
int LocalDisplayNumber(const std::string& display) {
    std::string rest;
    if (display.rfind(':', 0) == 0) {
        rest = display.substr(1);
    } else if (display.rfind("unix:", 0) == 0) {
        rest = display.substr(5);
    } else {
        return -1;
    }
    // Drops the screen: ":0.1" becomes "0.1", then "0". Without a dot, find answers npos and the
    // whole text stays.
    rest = rest.substr(0, rest.find('.'));
    if (rest.empty() || rest.size() > 9 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return static_cast<int>(std::strtol(rest.c_str(), nullptr, 10));
}

}  // namespace

void SetDisplaySocketFolders(const DisplaySocketFolders& folders) {
    std::lock_guard<std::mutex> hold(socketFoldersLock);
    socketFolders = folders;
}

std::optional<ActiveSession> FindActiveSession() {
    char* rawSession = nullptr;
    uid_t uid = 0;
    const int active = sd_seat_get_active("seat0", &rawSession, &uid);
    // Takes ownership before the first return, so that the string is freed on every path.
    SdText sessionId(rawSession);
    if (active == -ENXIO) {
        // logind does not run here: no seat0 is known.
        const DisplaySocketFolders folders = CurrentSocketFolders();
        if (auto wayland = FindWaylandSocket(folders.runtime)) {
            return wayland;
        }
        return FindX11Socket(folders.x11);
    }
    // Other errors end the search here: where logind runs, sockets must not name a user that it
    // did not.
    if (active < 0 || !sessionId) {
        return std::nullopt;
    }
    // The login screen's session belongs to the display manager's account.
    char* rawClass = nullptr;
    SdText sessionClass(sd_session_get_class(sessionId.get(), &rawClass) >= 0 ? rawClass : nullptr);
    if (!sessionClass || std::string(sessionClass.get()) != "user") {
        return std::nullopt;
    }
    ActiveSession session;
    session.uid = uid;
    session.logindSession = sessionId.get();
    return session;
}

bool IsProcessOfSession(const ActiveSession& session, pid_t pid,
                        const std::vector<std::string>& environment) {
    if (!session.logindSession.empty()) {
        char* rawSession = nullptr;
        SdText processSession(sd_pid_get_session(pid, &rawSession) >= 0 ? rawSession : nullptr);
        const bool inSession = processSession && session.logindSession == processSession.get();
        // Being in the session is not enough: the process must also name a display in its
        // environment.
        return inSession && (!EnvironmentValue(environment, "DISPLAY").empty() ||
                             !EnvironmentValue(environment, "WAYLAND_DISPLAY").empty());
    }
    if (session.x11Display >= 0) {
        // LocalDisplayNumber answers -1 for a remote or malformed display, which cannot match here
        // because x11Display is at least 0.
        return LocalDisplayNumber(EnvironmentValue(environment, "DISPLAY")) == session.x11Display;
    }
    const std::string wayland = EnvironmentValue(environment, "WAYLAND_DISPLAY");
    // WAYLAND_DISPLAY may be a name relative to XDG_RUNTIME_DIR or an absolute path, so both
    // spellings of the socket count.
    return EnvironmentValue(environment, "XDG_RUNTIME_DIR") == session.waylandRuntimeFolder &&
           (wayland == "wayland-0" || wayland == session.waylandRuntimeFolder + "/wayland-0");
}

}  // namespace mirel_rdp::platform
