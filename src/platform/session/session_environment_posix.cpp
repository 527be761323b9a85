/*
 * Builds the environment for a launch from two sources: fixed entries made from the account, then
 * entries copied from a session process if their names are on an allow-list. EnvironmentValue is
 * the separate lookup for reading one variable out of such a list. Both work on plain "NAME=value"
 * strings and leave their input unchanged.
 */
#include "platform/session/session_environment_posix.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace mirel_rdp::platform {

namespace {

// The PATH that login gives an ordinary user; the session's own PATH could
// lead the server to programs of anyone's choosing.
constexpr std::string_view StandardPath = "/usr/local/bin:/usr/bin:/bin";

// Names match whole and with letter case, so a new LC_ variable passes only once it is listed
// here; the array size must grow with it.
constexpr std::array<std::string_view, 22> SessionVariables = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "DBUS_SESSION_BUS_ADDRESS",
    "XDG_SESSION_ID",
    "XDG_SESSION_TYPE",
    "XDG_SESSION_CLASS",
    "XDG_SESSION_DESKTOP",
    "XDG_CURRENT_DESKTOP",
    "XDG_SEAT",
    "XDG_VTNR",
    "DESKTOP_SESSION",
    "LANG",
    "LANGUAGE",
    "LC_ALL",
    "LC_CTYPE",
    "LC_MESSAGES",
    "LC_NUMERIC",
    "LC_TIME",
    "LC_COLLATE",
    "LC_MONETARY",
};

std::string_view NameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

std::string EnvironmentValue(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& entry : environment) {
        // The size test keeps the index in range. For DISPLAY, "DISPLAY=:0" has '=' at index 7 and
        // gives ":0", while "DISPLAY_X=1" has '_' there and is passed over.
        if (entry.size() > name.size() && entry[name.size()] == '=' &&
            entry.compare(0, name.size(), name) == 0) {
            return entry.substr(name.size() + 1);
        }
    }
    return {};
}

std::vector<std::string> BuildSessionEnvironment(const UserAccount& account,
                                                 const std::vector<std::string>& sessionProcessEnvironment) {
    // None of these five names is on the allow-list, so the session process can neither replace
    // nor repeat them.
    std::vector<std::string> environment = {
        "HOME=" + account.home,
        "USER=" + account.name,
        "LOGNAME=" + account.name,
        "SHELL=" + account.shell,
        "PATH=" + std::string(StandardPath),
    };
    // These views point into the caller's strings, which stay put; views into `environment` could
    // dangle when push_back reallocates it.
    std::vector<std::string_view> taken;
    for (const std::string& entry : sessionProcessEnvironment) {
        const std::string_view name = NameOf(entry);
        if (name.size() == entry.size()) {
            continue;  // no '=': not a variable
        }
        const bool allowed =
            std::find(SessionVariables.begin(), SessionVariables.end(), name) != SessionVariables.end();
        // The first of repeated names is the one getenv answers.
        if (allowed && std::find(taken.begin(), taken.end(), name) == taken.end()) {
            taken.push_back(name);
            environment.push_back(entry);
        }
    }
    return environment;
}

}  // namespace mirel_rdp::platform
