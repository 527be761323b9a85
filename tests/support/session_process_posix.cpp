#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/interactive_user_posix.h"
#include "support/session_process.h"

namespace mirel_rdp::testing {

namespace {

constexpr uid_t NobodyId = 65534;
// Any group will do; the server must get exactly this one besides its own.
constexpr gid_t SupplementaryGroup = 100;

class PosixSessionProcess : public SessionProcess {
public:
    PosixSessionProcess(pid_t pid, int input) : pid(pid), input(input) {}
    ~PosixSessionProcess() override {
        close(input);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    unsigned Uid() const override { return NobodyId; }
    unsigned Gid() const override { return NobodyId; }
    std::vector<unsigned> Groups() const override { return {SupplementaryGroup}; }

    const pid_t pid;
    const int input;  // its standard input; it ends when this is closed
};

}  // namespace

bool InteractiveSessionPresent() {
    return platform::FindInteractiveUser().has_value();
}

std::unique_ptr<SessionProcess> SessionProcess::Start(const std::string& program,
                                                      const std::vector<std::string>& environment,
                                                      std::string& whyNot) {
    if (geteuid() != 0) {
        whyNot = "making a process of another user needs root";
        return nullptr;
    }
    if (InteractiveSessionPresent()) {
        whyNot = "a session process of this machine would come first";
        return nullptr;
    }
    std::vector<std::string> texts = environment;
    std::vector<char*> envp;
    for (std::string& text : texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::string programCopy = program;
    char* argv[] = {programCopy.data(), nullptr};

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        whyNot = "no pipe";
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int nullFd = open("/dev/null", O_RDWR);
        dup2(ends[0], STDIN_FILENO);
        dup2(nullFd, STDOUT_FILENO);
        dup2(nullFd, STDERR_FILENO);
        const gid_t groups[] = {SupplementaryGroup};
        if (setgroups(1, groups) == 0 && setgid(NobodyId) == 0 && setuid(NobodyId) == 0) {
            execve(program.c_str(), argv, envp.data());
        }
        _exit(127);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        whyNot = "no fork";
        return nullptr;
    }
    auto session = std::make_unique<PosixSessionProcess>(pid, ends[1]);
    // Its environment shows only once the exec has happened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto user = platform::FindInteractiveUser();
        if (user && user->sessionProcess == pid) {
            return session;
        }
        if (user) {
            whyNot = "another session process comes first";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    whyNot = "the session process did not start";
    return nullptr;
}

}  // namespace mirel_rdp::testing
