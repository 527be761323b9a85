/*
 * Stands in for a desktop session by answering a launch's questions about logind and accounts
 * itself. Start wraps the account in a PosixTestSession; its StartProcess forks a program with
 * that account's ids and notes the pid in a TestSessionSource. LaunchAsUser then passes that
 * source to the platform's launcher, so a process the launch should find has to be started before
 * it. The started programs run on until the session object closes their input pipes.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

#include "platform/child_process_posix.h"
#include "platform/process_posix.h"
#include "platform/session/interactive_user_posix.h"
#include "platform/session/session_source_posix.h"
#include "support/server_fixture.h"
#include "support/session_process.h"

namespace mirel_rdp::test_support {

namespace {

// Different in every test process, so that a session's id names this one.
std::string SessionId() {
    return "mrdp-test-" + std::to_string(getpid());
}

// Loops because write may take fewer bytes than it was given. A signal's interruption is retried;
// on another error the result is false, and part of the bytes may already be in the pipe.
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

// False at end of file as well as on an error, which is how StartProcess learns that a child died
// before answering. For a size of zero it returns true without touching `into`.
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
    // The pipe ends are opened close-on-exec, but the copies dup2 makes do not inherit that flag,
    // so the program keeps its standard streams and loses the originals.
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(nullFd, STDERR_FILENO);
    // Groups and gid go before the uid, because giving up root's uid also gives up the right to
    // change them. Each saved id is set to the effective one. If a step fails, execve is skipped,
    // so the program does not run with root's ids left over.
    if (setgroups(groups.size(), groups.data()) == 0 && setresgid(realGid, effectiveGid, effectiveGid) == 0 &&
        setresuid(realUid, effectiveUid, effectiveUid) == 0) {
        execve(program, argv, envp);
    }
    // Reached when an id change or execve failed. _exit leaves out the exit handlers and the stdio
    // buffers that fork copied from the test process.
    _exit(127);
}

// logind as the test session tells it: the session's processes are those it
// started, and the account is the database's with the test's home.
class TestSessionSource : public platform::SessionSource {
public:
    TestSessionSource(SeatState seat, uid_t uid, std::string home)
        : seat(seat), uid(uid), home(std::move(home)) {}

    // Answers zero or a negative errno, and leaves both outputs alone on failure. The login screen
    // has the same id and uid as the user's session; ClassOfSession is what tells them apart.
    int ActiveSessionOfSeat0(std::string& session, uid_t& activeUid) override {
        switch (seat) {
            case SeatState::NoSeat:
                return -ENXIO;
            case SeatState::NoActiveSession:
                return -ENODATA;
            case SeatState::UserSession:
            case SeatState::LoginScreen:
                break;
        }
        session = SessionId();
        activeUid = uid;
        return 0;
    }
    // Knows the one active session; the "-other" session of SessionOfProcess gets -ENXIO here.
    int ClassOfSession(const std::string& session, std::string& sessionClass) override {
        if (session != SessionId()) {
            return -ENXIO;
        }
        sessionClass = seat == SeatState::LoginScreen ? "greeter" : "user";
        return 0;
    }
    int SessionOfProcess(pid_t pid, std::string& session) override {
        if (inSession.count(pid) != 0) {
            session = SessionId();
        } else if (outside.count(pid) != 0) {
            session = SessionId() + "-other";
        } else {
            return -ENODATA;  // as logind answers for a process of no session
        }
        return 0;
    }
    std::optional<platform::UserAccount> Account(uid_t accountUid) override {
        std::optional<platform::UserAccount> account = platform::LookUpAccount(accountUid);
        // An empty home keeps the database's; otherwise the test's home replaces that of whichever
        // account was asked for.
        if (account && !home.empty()) {
            account->home = home;
        }
        return account;
    }

    void Add(pid_t pid, bool ofTheSession) { (ofTheSession ? inSession : outside).insert(pid); }

private:
    const SeatState seat;
    const uid_t uid;
    const std::string home;
    // Filled and read by the test's thread: the launch asks on the thread
    // that calls LaunchAsUser.
    std::set<pid_t> inSession;
    std::set<pid_t> outside;
};

class PosixTestSession : public TestSession {
public:
    // Copies the strings out of `account`, since getpwnam's result lives in storage that a later
    // lookup may overwrite. The source gets homeOfTest as it came, because there an empty home
    // means no replacement.
    PosixTestSession(const passwd& account, SeatState seat, const std::string& homeOfTest)
        : uid(account.pw_uid),
          gid(account.pw_gid),
          name(account.pw_name),
          home(homeOfTest.empty() ? std::string(account.pw_dir) : homeOfTest),
          shell(account.pw_shell),
          source(seat, account.pw_uid, homeOfTest) {}

    ~PosixTestSession() override {
        for (const SessionChild& child : children) {
            // Closing the input is what ends the child, so it comes before the reaping.
            close(child.input);
            close(child.output);
            platform::ReapChild(child.pid);
        }
    }

    std::string Display() const override { return ":0"; }

    bool StartProcess(const std::string& program, const std::vector<std::string>& environment,
                      const SessionIds& ids, bool inSession) override {
        // execve wants pointers to writable text, so envp points into these copies. They must stay
        // unchanged until the fork.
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
        // Without close-on-exec a child started later would hold an earlier child's input open,
        // and closing it in the destructor would not end that child.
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
        // The parent has to drop its copies of the child's ends. With outputEnds[1] still open
        // here, the read below would wait forever for a dead child instead of seeing end of file.
        close(inputEnds[0]);
        close(outputEnds[1]);
        if (pid < 0) {
            close(inputEnds[1]);
            close(outputEnds[0]);
            return false;
        }
        // Recorded before the answer is awaited, so that the destructor also closes and reaps a
        // child that fails to answer.
        children.push_back({pid, inputEnds[1], outputEnds[0]});
        source.Add(pid, inSession);
        // Its answer shows that it runs its own code, with its environment in
        // place; a child that failed to start closes the pipe instead.
        uint8_t header[16];
        if (!WriteAllTo(inputEnds[1], Script("report 4 up")) ||
            !ReadAllFrom(outputEnds[0], header, sizeof header)) {
            return false;
        }
        uint32_t length = 0;
        // Bytes 4 to 7 hold the length of the whole message, its 16-byte header included: 18
        // leaves a body of 2 bytes, and 16 or less leaves none. Reading the body keeps the answer
        // from lingering in the pipe.
        std::memcpy(&length, header + 4, sizeof length);
        std::vector<uint8_t> body(length > 16 ? length - 16 : 0);
        return ReadAllFrom(outputEnds[0], body.data(), body.size());
    }

    std::shared_ptr<platform::ProcessHandleSet> LaunchAsUser(const std::string& commandLine,
                                                             std::string& reason) override {
        return platform::LaunchAsUser(commandLine.c_str(), source, reason);
    }

    unsigned Uid() const override { return uid; }
    unsigned Gid() const override { return gid; }
    std::vector<unsigned> AccountGroups() const override {
        int count = 64;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        // When the array is too small the call fails and puts the needed number in count. An
        // account in 70 groups fails with 64, sets count to 70 and succeeds on the second call.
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
    TestSessionSource source;
    std::vector<SessionChild> children;
};

}  // namespace

bool InteractiveSessionPresent() {
    std::string whyNot;
    return platform::FindInteractiveUser(*platform::SystemSessionSource(), whyNot).has_value();
}

unsigned ProcessIdOf(platform::ProcessHandle process) {
    return process != nullptr ? static_cast<unsigned>(process->pid) : 0;
}

std::vector<unsigned> ExplorerProcessIds() {
    return {};
}

std::unique_ptr<TestSession> TestSession::Start(SeatState seat, const std::string& home,
                                                std::string& whyNot) {
    if (geteuid() != 0) {
        whyNot = "making processes of another user needs root";
        return nullptr;
    }
    const passwd* account = getpwnam("nobody");
    // An account with uid 0 is turned down too: its processes would be root's, not another user's.
    if (account == nullptr || account->pw_uid == 0) {
        whyNot = "no account nobody";
        return nullptr;
    }
    return std::make_unique<PosixTestSession>(*account, seat, home);
}

}  // namespace mirel_rdp::test_support
