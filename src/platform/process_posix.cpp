/*
 * Starts a server process with its standard input and output on two pipes, and supplies the close
 * and wait calls that ProcessHandleSet's destructor uses. Both public launches end in LaunchIn,
 * which settles the arguments, program, pipes and, where asked, the user before it spawns
 * anything. The plan given to SpawnChild borrows pointers from LaunchIn's locals, so these must
 * outlive that call. After the spawn the client's pipe ends and the child object pass to the set;
 * until then the launch itself owns the pipes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process_posix.h"
#include "platform/command_line.h"
#include "platform/session/interactive_user_posix.h"
#include "platform/process.h"
#include "platform/process_posix.h"
#include "platform/owned_pipe_posix.h"
#include "platform/retry_on_eintr_posix.h"
#include "platform/spawn_posix.h"
#include "platform/system_error_text.h"
#include "platform/utf8.h"

extern char** environ;

namespace mirel_rdp::platform {

void ClosePipe(PipeHandle pipe) {
    // 0 is a valid descriptor; NoPipe is -1 and falls through.
    if (pipe >= 0) {
        close(pipe);
    }
}

void CloseProcess(ProcessHandle process) {
    delete process;
}

void CloseJob(JobHandle) {}

void WaitForProcessEnd(ProcessHandle process) {
    if (process != nullptr) {
        process->Wait();
    }
}

namespace {

bool IsExecutableFile(const std::string& path) {
    // The S_ISREG test matters because a folder can also pass the X_OK check.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// As the shell and execvp do: a name with a slash is a path, any other is
// looked up on the host's PATH (an empty entry meaning the current folder).
std::string ResolveProgram(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    // Returned without a look at the file, so a wrong path shows up only at the spawn.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    size_t start = 0;
    // With PATH "/a::/b" and the name "srv" this tries "/a/srv", "./srv" and "/b/srv", and the
    // first executable file wins. A trailing colon gives one last empty entry, hence "./srv"
    // again.
    for (;;) {
        const size_t end = folders.find(':', start);
        const std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
}

// The pointers lead into the strings' own buffers: `texts` must outlive them and stay unchanged.
// Two texts give three pointers, the last null, which marks the end of the array for exec.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Launch, asUser where `sessions` is given, which then tells the session.
std::shared_ptr<ProcessHandleSet> LaunchIn(const char* commandLine, SessionSource* sessions,
                                           std::string& reason) {
    // Decoded only to reject a command line that is not valid text; the arguments are split from
    // the original bytes.
    std::u16string decoded;
    if (!DecodeCommandLine(commandLine, decoded)) {
        reason = SystemErrorText(EILSEQ);
        return {};
    }
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    const std::string program = arguments.empty() ? std::string() : ResolveProgram(arguments[0]);
    if (program.empty()) {
        reason = SystemErrorText(ENOENT);
        return {};
    }

    // Made before the launch, so that nothing can fail once the child runs.
    auto set = std::make_shared<ProcessHandleSet>();
    OwnedFd outputRead;
    OwnedFd outputWrite;
    OwnedFd inputRead;
    OwnedFd inputWrite;
    const char* failedStep = MakePipe(outputRead, outputWrite);
    if (failedStep == nullptr) {
        failedStep = MakePipe(inputRead, inputWrite);
    }
    if (failedStep != nullptr) {
        reason = std::string(failedStep) + ": " + SystemErrorText(static_cast<unsigned long>(errno));
        return {};
    }

    // Declared outside the branch because the plan's environment, identity and folder point into
    // it until the spawn is done.
    std::optional<InteractiveUser> user;
    if (sessions != nullptr) {
        user = FindInteractiveUser(*sessions, reason);
        if (!user) {
            return {};
        }
    }
    std::vector<char*> argv = PointersTo(arguments);
    std::vector<char*> envp = user ? PointersTo(user->environment) : std::vector<char*>();
    ChildPlan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = user ? envp.data() : environ;
    plan.stdinFd = inputRead.fd;
    plan.stdoutFd = outputWrite.fd;
    if (user) {
        // Already that user (a host running inside the session): nothing to
        // change, and setgroups would be refused without privilege.
        const bool switchUser = geteuid() == 0 || geteuid() != user->uid || getegid() != user->gid;
        // A host with effective ids 1000 and 1000 launching for user 1000, group 1000 leaves this
        // null; a root host sets it for whichever user was found.
        plan.identity = switchUser ? &*user : nullptr;
        plan.folder = user->home.c_str();
    }
    pid_t pid = -1;
    int pidfd = -1;
    // On failure the set still holds no process and no pipe, so its release has nothing to wait
    // for or close.
    if (!SpawnChild(plan, pid, pidfd, reason)) {
        return {};
    }
    // The host's copies of the child's ends must go: while a write end is open here the output
    // pipe cannot report end of file, and while a read end is open here a write to a server that
    // has gone would not fail.
    inputRead.Reset();
    outputWrite.Reset();

    auto* child = new (std::nothrow) ChildProcess(pid, pidfd);
    if (child == nullptr) {
        // The child sees the end of its input once our ends go, and ends.
        outputRead.Reset();
        inputWrite.Reset();
        ChildProcess(pid, pidfd).Wait();
        throw std::bad_alloc();
    }
    set->process = child;
    // Release gives the descriptor up without closing it, so that the set is its one owner.
    set->readPipe = outputRead.Release();
    set->writePipe = inputWrite.Release();
    return set;
}

}  // namespace

std::shared_ptr<ProcessHandleSet> Launch(const char* commandLine, bool asUser, std::string& reason) {
    if (!asUser) {
        return LaunchIn(commandLine, nullptr, reason);
    }
    // Held in a local for the whole call, as LaunchIn gets a bare pointer.
    const std::shared_ptr<SessionSource> sessions = SystemSessionSource();
    return LaunchIn(commandLine, sessions.get(), reason);
}

std::shared_ptr<ProcessHandleSet> LaunchAsUser(const char* commandLine, SessionSource& sessions,
                                               std::string& reason) {
    return LaunchIn(commandLine, &sessions, reason);
}

}  // namespace mirel_rdp::platform
