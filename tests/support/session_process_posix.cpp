#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/active_session_posix.h"
#include "platform/child_process_posix.h"
#include "platform/interactive_user_posix.h"
#include "support/server_fixture.h"
#include "support/session_process.h"

namespace mirel_rdp::test_support {

namespace {

// Even and different in every test process: tests that run at the same time,
// as the same user, must not see each other's session processes.
int SessionDisplayNumber() {
    return 100 + 2 * static_cast<int>(getpid() % 1000000);
}

bool WriteAllTo(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool ReadAllFrom(int fd, uint8_t* into, size_t size) {
    size_t have = 0;
    while (have < size) {
        const ssize_t got = read(fd, into + have, size - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        have += static_cast<size_t>(got);
    }
    return true;
}

// A running session process and the ends of its two pipes.
struct SessionChild {
    pid_t pid = -1;
    int input = -1;  // it ends when this is closed
    int output = -1;
};

// Runs in the forked child: exec or _exit, nothing else.
[[noreturn]] void BecomeSessionProcess(const char* program, char* const* argv, char* const* envp, int input,
                                       int output, const std::vector<gid_t>& groups, uid_t realUid,
                                       uid_t effectiveUid, gid_t realGid, gid_t effectiveGid) {
    const int nullFd = open("/dev/null", O_RDWR);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(nullFd, STDERR_FILENO);
    if (setgroups(groups.size(), groups.data()) == 0 && setresgid(realGid, effectiveGid, effectiveGid) == 0 &&
        setresuid(realUid, effectiveUid, effectiveUid) == 0) {
        execve(program, argv, envp);
    }
    _exit(127);
}

class PosixTestSession : public TestSession {
public:
    PosixTestSession(const passwd& account, std::string folder)
        : uid(account.pw_uid),
          gid(account.pw_gid),
          name(account.pw_name),
          home(account.pw_dir),
          shell(account.pw_shell),
          folder(std::move(folder)) {}

    ~PosixTestSession() override {
        for (const SessionChild& child : children) {
            close(child.input);
            close(child.output);
            platform::ReapChild(child.pid);
        }
        platform::SetDisplaySocketFolders({});
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string Display() const override { return ":" + std::to_string(SessionDisplayNumber()); }
    std::string UnusedDisplay() const override { return ":" + std::to_string(SessionDisplayNumber() + 1); }

    bool StartProcess(const std::string& program, const std::vector<std::string>& environment,
                      const SessionIds& ids) override {
        std::vector<std::string> texts = environment;
        std::vector<char*> envp;
        for (std::string& text : texts) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::string programCopy = program;
        char* argv[] = {programCopy.data(), nullptr};
        const std::vector<gid_t> groups(ids.groups.begin(), ids.groups.end());

        int inputEnds[2];
        int outputEnds[2];
        if (pipe2(inputEnds, O_CLOEXEC) != 0) {
            return false;
        }
        if (pipe2(outputEnds, O_CLOEXEC) != 0) {
            close(inputEnds[0]);
            close(inputEnds[1]);
            return false;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            BecomeSessionProcess(
                program.c_str(), argv, envp.data(), inputEnds[0], outputEnds[1], groups,
                ids.realUid != 0 ? ids.realUid : uid, ids.effectiveUid != 0 ? ids.effectiveUid : uid,
                ids.realGid != 0 ? ids.realGid : gid, ids.effectiveGid != 0 ? ids.effectiveGid : gid);
        }
        close(inputEnds[0]);
        close(outputEnds[1]);
        if (pid < 0) {
            close(inputEnds[1]);
            close(outputEnds[0]);
            return false;
        }
        children.push_back({pid, inputEnds[1], outputEnds[0]});
        // Its answer shows that it runs its own code, with its environment in
        // place; a child that failed to start closes the pipe instead.
        uint8_t header[16];
        if (!WriteAllTo(inputEnds[1], Script("report 4 up")) ||
            !ReadAllFrom(outputEnds[0], header, sizeof header)) {
            return false;
        }
        uint32_t length = 0;
        std::memcpy(&length, header + 4, sizeof length);
        std::vector<uint8_t> body(length > 16 ? length - 16 : 0);
        return ReadAllFrom(outputEnds[0], body.data(), body.size());
    }

    unsigned Uid() const override { return uid; }
    unsigned Gid() const override { return gid; }
    std::vector<unsigned> AccountGroups() const override {
        int count = 64;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        if (getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            getgrouplist(name.c_str(), gid, groups.data(), &count);
        }
        groups.resize(static_cast<size_t>(count));
        return std::vector<unsigned>(groups.begin(), groups.end());
    }
    std::string Home() const override { return home; }
    std::string Shell() const override { return shell; }
    std::string Name() const override { return name; }

private:
    const uid_t uid;
    const gid_t gid;
    const std::string name;
    const std::string home;
    const std::string shell;
    const std::string folder;  // holds x11/ and run/
    std::vector<SessionChild> children;
};

bool MakeSocket(const std::string& path, SessionSocket kind, uid_t owner) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return made && lchown(path.c_str(), kind == SessionSocket::OwnedByRoot ? 0 : owner, 0) == 0;
}

}  // namespace

bool InteractiveSessionPresent() {
    return platform::FindInteractiveUser().has_value();
}

unsigned ProcessIdOf(platform::ProcessHandle process) {
    return process != nullptr ? static_cast<unsigned>(process->pid) : 0;
}

std::vector<unsigned> ExplorerProcessIds() {
    return {};
}

std::unique_ptr<TestSession> TestSession::Start(SessionSocket socket, std::string& whyNot) {
    if (geteuid() != 0) {
        whyNot = "making processes of another user needs root";
        return nullptr;
    }
    const passwd* account = getpwnam("nobody");
    if (account == nullptr || account->pw_uid == 0) {
        whyNot = "no account nobody";
        return nullptr;
    }
    // Short, for the socket's path to fit in sun_path.
    char folderTemplate[] = "/tmp/mrdp-s-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        whyNot = "no temporary folder";
        return nullptr;
    }
    auto session = std::make_unique<PosixTestSession>(*account, folderTemplate);
    const std::string folder = folderTemplate;
    platform::DisplaySocketFolders folders{folder + "/x11", folder + "/run"};
    if (mkdir(folders.x11.c_str(), 01777) != 0 || chmod(folders.x11.c_str(), 01777) != 0 ||
        mkdir(folders.runtime.c_str(), 0755) != 0 ||
        (socket != SessionSocket::None &&
         !MakeSocket(folders.x11 + "/X" + std::to_string(SessionDisplayNumber()), socket, account->pw_uid))) {
        whyNot = "the display socket could not be made";
        return nullptr;
    }
    platform::SetDisplaySocketFolders(folders);
    const auto found = platform::FindActiveSession();
    const bool asMade =
        socket == SessionSocket::OwnedByTheUser
            ? found && found->uid == account->pw_uid && found->x11Display == SessionDisplayNumber()
            : !found;
    if (!asMade) {
        whyNot = "logind decides the session on this machine";
        return nullptr;
    }
    return session;
}

}  // namespace mirel_rdp::test_support
