/*
 * Gathers facts about processes from /proc: the numeric folder names give the ids, and each id
 * then leads to the text of its status and environ files. A process may end between the listing
 * and a read, so a file that cannot be read gives an empty answer and not an error. Nothing is
 * kept between calls.
 */
#include "platform/proc_process_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/retry_on_eintr_posix.h"

namespace mirel_rdp::platform {

namespace {

// Reads until end of file, as files under /proc report no useful size beforehand. After a failed
// read `content` may hold a part of the file, so it counts only when the answer is true.
bool ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t got = RetryOnEintr([&] { return read(fd, chunk, sizeof chunk); });
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        content.append(chunk, static_cast<size_t>(got));
    }
}

std::string ProcPath(pid_t pid, const char* file) {
    return "/proc/" + std::to_string(pid) + "/" + file;
}

}  // namespace

std::vector<pid_t> ListProcessIds() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        // Names such as "self" and "meminfo" are no process ids and are passed over.
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            pids.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
        }
    }
    closedir(proc);
    // readdir promises no order.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<ProcProcess> ReadProcProcess(pid_t pid) {
    std::string status;
    if (!ReadWholeFile(ProcPath(pid, "status"), status)) {
        return std::nullopt;
    }
    ProcProcess process;
    process.pid = pid;
    bool haveUid = false;
    bool haveGid = false;
    std::istringstream lines(status);
    std::string line;
    // "Uid:" and "Gid:" list the real, effective, saved and file-system ids.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        unsigned long real = 0;
        unsigned long effective = 0;
        fields >> key;
        if (key != "Uid:" && key != "Gid:") {
            continue;
        }
        // One malformed line rejects the whole process, so no half-filled ids get out. "Uid: 1000
        // 0 0 0" gives real 1000 and effective 0.
        if (!(fields >> real >> effective)) {
            return std::nullopt;
        }
        if (key == "Uid:") {
            process.realUid = static_cast<uid_t>(real);
            process.effectiveUid = static_cast<uid_t>(effective);
            haveUid = true;
        } else {
            process.realGid = static_cast<gid_t>(real);
            process.effectiveGid = static_cast<gid_t>(effective);
            haveGid = true;
        }
    }
    // The ids start as 0, which is root's: a missing line must not pass for that.
    if (!haveUid || !haveGid) {
        return std::nullopt;
    }
    return process;
}

std::optional<std::vector<std::string>> ReadProcEnvironment(pid_t pid) {
    std::string block;
    if (!ReadWholeFile(ProcPath(pid, "environ"), block)) {
        return std::nullopt;
    }
    std::vector<std::string> entries;
    size_t start = 0;
    // With "A=1\0B=2\0" the ends are 3 and 7, and the loop stops at start 8, the size. A last
    // entry without its NUL is still taken; an empty file gives an empty list, which differs from
    // an unreadable one.
    while (start < block.size()) {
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

}  // namespace mirel_rdp::platform
