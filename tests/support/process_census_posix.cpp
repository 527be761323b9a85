/*
 * Reads this process's own figures from the /proc file system and adjusts its descriptor limit
 * with getrlimit and setrlimit. A census puts together separate readings taken one after another,
 * so it is not a single instant. Where /proc cannot be read, the fields stay empty rather than
 * zero.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process_census.h"

namespace mirel_rdp::test_support {
namespace {

std::optional<int> CountEntries(const char* folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return std::nullopt;
    }
    int count = 0;
    for (const auto& entry : entries) {
        (void)entry;
        ++count;
    }
    return count;
}

std::optional<size_t> ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value is given in kB: "VmRSS: 5120 kB" becomes 5242880 bytes.
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            size_t kilobytes = 0;
            fields >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return std::nullopt;
}

// Every process whose parent is this one, zombies included: /proc/<pid>/stat
// gives the parent after the command name, which is in parentheses and may
// itself hold blanks and parentheses.
std::optional<std::vector<unsigned>> Children() {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    if (error) {
        return std::nullopt;
    }
    const unsigned self = static_cast<unsigned>(getpid());
    std::vector<unsigned> children;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // From "42 (a) b) S 7" the last parenthesis leaves " S 7", so the parent is 7. A process
        // that vanished since the listing yields no text and is skipped.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        unsigned parent = 0;
        fields >> state >> parent;
        if (parent == self) {
            children.push_back(static_cast<unsigned>(std::stoul(name)));
        }
    }
    return children;
}

}  // namespace

ProcessCensus TakeCensus() {
    ProcessCensus census;
    // The iterator's own descriptor is open while it counts.
    if (const std::optional<int> open = CountEntries("/proc/self/fd")) {
        census.descriptors = *open - 1;
    }
    census.threads = CountEntries("/proc/self/task");
    census.residentBytes = ResidentBytes();
    // A /proc without task entries has another layout; listing children there could give an empty
    // list that looks like "no children".
    if (census.threads) {
        census.children = Children();
    }
    return census;
}

size_t RaiseDescriptorLimit(size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // The limit is only raised. With a soft limit of 1024, a hard one of 4096 and 10000 wanted, it
    // becomes 4096.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        const rlim_t ceiling = limit.rlim_max == RLIM_INFINITY ? wanted : limit.rlim_max;
        limit.rlim_cur = wanted < ceiling ? wanted : ceiling;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit may have failed; the answer is then the old limit.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace mirel_rdp::test_support
