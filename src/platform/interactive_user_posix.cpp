/*
 * Looks through /proc for the first process of a non-root user that has a display, and takes over
 * its identity and environment. For each pid in ascending order, the status file gives the ids and
 * groups, then the environ file gives the variables. A process that fails any step is skipped,
 * since processes can end while the search runs.
 */
#include "platform/interactive_user_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace mirel_rdp::platform {

namespace {

std::vector<pid_t> ListProcessIds() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            pids.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
        }
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Reads until read answers 0, because files under /proc do not report their length beforehand. On
// a failed read the answer is false and content may hold a part.
bool ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        content.append(chunk, static_cast<size_t>(got));
    }
}

// The effective id (second number) of a "Uid:" or "Gid:" line and the list of
// a "Groups:" line of /proc/<pid>/status.
bool ParseStatus(const std::string& status, InteractiveUser& user) {
    bool haveUid = false;
    bool haveGid = false;
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Uid:" || key == "Gid:") {
            unsigned long real = 0;
            unsigned long effective = 0;
            // The kernel lists the real id first, then the effective one: "Uid: 1000 0 ..." gives
            // 0, which the caller treats as root.
            if (!(fields >> real >> effective)) {
                return false;
            }
            if (key == "Uid:") {
                user.uid = static_cast<uid_t>(effective);
                haveUid = true;
            } else {
                user.gid = static_cast<gid_t>(effective);
                haveGid = true;
            }
        } else if (key == "Groups:") {
            unsigned long group = 0;
            while (fields >> group) {
                user.groups.push_back(static_cast<gid_t>(group));
            }
        }
    }
    // Groups may be missing or empty, but without both ids the identity is unusable.
    return haveUid && haveGid;
}

std::vector<std::string> SplitEnvironment(const std::string& block) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < block.size()) {
        // Entries end with a zero byte: "A=1\0B=2\0" gives "A=1" and "B=2". A last entry without
        // its zero is kept too.
        size_t end = block.find('\0', start);
        if (end == std::string::npos) {
            end = block.size();
        }
        if (end > start) {
            entries.push_back(block.substr(start, end - start));
        }
        start = end + 1;
    }
    return entries;
}

bool HasDisplay(const std::vector<std::string>& environment) {
    return std::any_of(environment.begin(), environment.end(), [](const std::string& entry) {
        // The "=" is part of the prefix, so a longer name that merely starts with DISPLAY does not
        // match.
        return entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0;
    });
}

}  // namespace

std::optional<InteractiveUser> FindInteractiveUser() {
    for (const pid_t pid : ListProcessIds()) {
        const std::string base = "/proc/" + std::to_string(pid);
        std::string status;
        // Made anew for each pid, because ParseStatus appends to groups and would otherwise mix
        // those of several processes.
        InteractiveUser user;
        if (!ReadWholeFile(base + "/status", status) || !ParseStatus(status, user) || user.uid == 0) {
            continue;
        }
        std::string environ;
        if (!ReadWholeFile(base + "/environ", environ)) {
            continue;
        }
        user.environment = SplitEnvironment(environ);
        if (!HasDisplay(user.environment)) {
            continue;
        }
        user.sessionProcess = pid;
        return user;
    }
    return std::nullopt;
}

}  // namespace mirel_rdp::platform
