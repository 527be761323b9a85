// _CRT_RAND_S: rand_s, the C runtime's call to the system's random source.
#define _CRT_RAND_S
#include <stdlib.h>
#include <userenv.h>
#include <windows.h>
#include <wtsapi32.h>

#include <atomic>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/process.h"
#include "platform/session/desktop_shell_win32.h"
#include "platform/session/session_stub_launch_win32.h"
#include "platform/session/user_launch_steps_win32.h"
#include "platform/system_error_text.h"
#include "platform/system_error_text_win32.h"
#include "platform/utf8.h"

namespace mirel_rdp::platform {

namespace {

// Suspended until it is in its job, so that no child it starts at once
// escapes the job.
constexpr DWORD PlainCreationFlags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
// What the shell's token is opened for and what its primary copy keeps:
// CreateProcessAsUserW needs exactly these, the environment and profile
// calls a part of them.
constexpr DWORD UserTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;

static_assert((PlainCreationFlags & ~CREATE_SUSPENDED) == 0x8080000);
static_assert(sizeof(STARTUPINFOEXW) == 112);
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24);

constexpr char NotTheSessionsUser[] = "the desktop shell does not run as the user logged on to its session";
constexpr char NeedsLocalSystem[] = "asUser needs a service running as LocalSystem: ";

void CloseIfMade(HANDLE& handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

DWORD TokenUserSid(HANDLE token, std::vector<uint8_t>& sid) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return GetLastError();
    }
    std::vector<uint8_t> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        return GetLastError();
    }
    const PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const auto* first = static_cast<const uint8_t*>(userSid);
    sid.assign(first, first + GetLengthSid(userSid));
    return ERROR_SUCCESS;
}

// A DACL that admits only the host's own user: in a plain launch the host
// opens both ends of every pipe itself, and the server gets its ends already
// open, so nobody else needs to open them by name.
class OwnUserOnly {
public:
    bool Make(std::string& reason) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return LastStepFailed("OpenProcessToken", reason);
        }
        const DWORD error = TokenUserSid(token, sid);
        CloseHandle(token);
        if (error != ERROR_SUCCESS) {
            reason = StepFailed("GetTokenInformation", error);
            return false;
        }
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size());
        if (!InitializeAcl(reinterpret_cast<ACL*>(acl.data()), static_cast<DWORD>(acl.size()),
                           ACL_REVISION)) {
            return LastStepFailed("InitializeAcl", reason);
        }
        if (!AddAccessAllowedAce(reinterpret_cast<ACL*>(acl.data()), ACL_REVISION, FILE_ALL_ACCESS,
                                 sid.data())) {
            return LastStepFailed("AddAccessAllowedAce", reason);
        }
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(acl.data()), FALSE)) {
            return LastStepFailed("SetSecurityDescriptorDacl", reason);
        }
        return true;
    }

    // Not inheritable: the server's ends become inheritable only as copies
    // made just before its creation.
    SECURITY_ATTRIBUTES* Attributes() {
        attributes = {sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
        return &attributes;
    }

private:
    std::vector<uint8_t> sid;
    std::vector<uint8_t> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};

// Unique among the launches of every client of this process (the counter)
// and of every process (the id), and not to be guessed by another process
// that would open it first (the random bits, from the system's generator).
std::wstring NewPipeName(const wchar_t* role) {
    static std::atomic<uint32_t> launches{0};
    unsigned int high = 0;
    unsigned int low = 0;
    rand_s(&high);
    rand_s(&low);
    wchar_t name[96];
    swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\mirel_rdp-%ls-%lu-%u-%08x%08x", role,
             GetCurrentProcessId(), launches.fetch_add(1), high, low);
    return name;
}

// The event only serves the connect call, which needs one for an
// overlapped pipe; our own open has connected the pipe already.
bool ConnectOwnOpen(HANDLE pipe, std::string& reason) {
    OVERLAPPED connect{};
    connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (connect.hEvent == nullptr) {
        return LastStepFailed("CreateEventW", reason);
    }
    DWORD error = ConnectNamedPipe(pipe, &connect) ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
        error = ERROR_SUCCESS;
    } else if (error == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        CancelIoEx(pipe, &connect);
        GetOverlappedResult(pipe, &connect, &ignored, TRUE);
        error = ERROR_PIPE_NOT_CONNECTED;
    }
    CloseHandle(connect.hEvent);
    if (error != ERROR_SUCCESS) {
        reason = StepFailed("ConnectNamedPipe", error);
        return false;
    }
    return true;
}

// The handles of one launch that the launcher owns until the set takes the
// client's ends; whatever is still here at the end of the launch is closed.
// None is inheritable.
struct LaunchPipes {
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;

    ~LaunchPipes() {
        CloseIfMade(outputRead);
        CloseIfMade(outputWrite);
        CloseIfMade(inputRead);
        CloseIfMade(inputWrite);
    }

    // The input is a named pipe so that the client's end can be written
    // overlapped; the server's end of it is an ordinary synchronous handle.
    bool Make(OwnUserOnly& security, std::string& reason) {
        if (!CreatePipe(&outputRead, &outputWrite, security.Attributes(), ServerOutputBufferSize)) {
            return LastStepFailed("CreatePipe", reason);
        }
        const std::wstring name = NewPipeName(L"input");
        inputWrite = CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, ServerInputBufferSize,
            ServerInputBufferSize, 0, security.Attributes());
        if (inputWrite == INVALID_HANDLE_VALUE) {
            inputWrite = nullptr;
            return LastStepFailed("CreateNamedPipeW", reason);
        }
        // One instance only: whoever opened it before us makes this fail.
        inputRead = CreateFileW(name.c_str(), GENERIC_READ, 0, security.Attributes(), OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (inputRead == INVALID_HANDLE_VALUE) {
            inputRead = nullptr;
            return LastStepFailed("CreateFileW", reason);
        }
        return ConnectOwnOpen(inputWrite, reason);
    }
};

// Inheritable copies of the server's two ends, alive only around the
// creation: a process that another thread of the host creates with
// inheritance meanwhile could get them, so the window is kept this short.
struct InheritableCopies {
    HANDLE input = nullptr;
    HANDLE output = nullptr;

    ~InheritableCopies() {
        CloseIfMade(input);
        CloseIfMade(output);
    }

    bool Make(HANDLE serverInput, HANDLE serverOutput, std::string& reason) {
        const HANDLE self = GetCurrentProcess();
        if (!DuplicateHandle(self, serverInput, self, &input, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            input = nullptr;
            return LastStepFailed("DuplicateHandle", reason);
        }
        if (!DuplicateHandle(self, serverOutput, self, &output, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            output = nullptr;
            return LastStepFailed("DuplicateHandle", reason);
        }
        return true;
    }
};

// The attribute list that limits inheritance to the server process's two
// pipe ends, so that a process that another thread of the host creates at the
// same moment does not get them too.
class InheritedHandleList {
public:
    InheritedHandleList(HANDLE first, HANDLE second) : handles{first, second} {}

    ~InheritedHandleList() {
        if (initialized) {
            DeleteProcThreadAttributeList(List());
        }
    }

    bool Make(std::string& reason) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) {
            return LastStepFailed("InitializeProcThreadAttributeList", reason);
        }
        storage.resize(size);
        if (!InitializeProcThreadAttributeList(List(), 1, 0, &size)) {
            return LastStepFailed("InitializeProcThreadAttributeList", reason);
        }
        initialized = true;
        if (!UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                       nullptr, nullptr)) {
            return LastStepFailed("UpdateProcThreadAttribute", reason);
        }
        return true;
    }

    LPPROC_THREAD_ATTRIBUTE_LIST List() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    }

private:
    // Read by the system at process creation, so it lives as long as the list.
    HANDLE handles[2];
    std::vector<uint8_t> storage;
    bool initialized = false;
};

// The job of a plain launch: closing its last handle ends every process in
// it, so the server's children end with the server's set.
HANDLE MakeServerJob(std::string& reason) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        LastStepFailed("CreateJobObjectW", reason);
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        LastStepFailed("SetInformationJobObject", reason);
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// The created process could not be made what it must be: it has run none
// of its own code yet, as it was created suspended.
void Abandon(PROCESS_INFORMATION& created) {
    TerminateProcess(created.hProcess, 1);
    WaitForSingleObject(created.hProcess, INFINITE);
    CloseIfMade(created.hThread);
    CloseIfMade(created.hProcess);
}

bool CreatePlain(wchar_t* commandLine, HANDLE job, STARTUPINFOEXW& startup, PROCESS_INFORMATION& created,
                 std::string& reason) {
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, PlainCreationFlags, nullptr, nullptr,
                        &startup.StartupInfo, &created)) {
        return LastStepFailed("CreateProcessW", reason);
    }
    const char* step = nullptr;
    if (!AssignProcessToJobObject(job, created.hProcess)) {
        step = "AssignProcessToJobObject";
    } else if (ResumeThread(created.hThread) == static_cast<DWORD>(-1)) {
        step = "ResumeThread";
    }
    if (step) {
        LastStepFailed(step, reason);
        Abandon(created);
        return false;
    }
    return true;
}

DWORD SessionUserSid(DWORD session, std::vector<uint8_t>& sid) {
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(session, &token)) {
        return GetLastError();
    }
    const DWORD error = TokenUserSid(token, sid);
    CloseHandle(token);
    return error;
}

// What an asUser launch holds until the stub is created.
struct UserLaunch {
    HANDLE shell = nullptr;
    HANDLE shellToken = nullptr;
    SessionUser user;

    ~UserLaunch() {
        CloseIfMade(user.token);
        CloseIfMade(shellToken);
        CloseIfMade(shell);
        if (user.environment) {
            DestroyEnvironmentBlock(user.environment);
        }
    }
};

// The shell's user must be the one logged on to the shell's session: an
// explorer.exe of another account in that session is not who sits there.
bool IsSessionUser(const UserLaunchSteps& steps, HANDLE token, std::vector<uint8_t>& tokenUser,
                   std::string& reason) {
    DWORD session = 0;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size)) {
        return LastStepFailed("GetTokenInformation", reason);
    }
    std::vector<uint8_t> sessionUser;
    DWORD error = steps.tokenUser(token, tokenUser);
    if (error != ERROR_SUCCESS) {
        reason = UserStepFailed("GetTokenInformation", error);
        return false;
    }
    error = steps.sessionUser(session, sessionUser);
    if (error != ERROR_SUCCESS) {
        reason = UserStepFailed("WTSQueryUserToken", error);
        return false;
    }
    if (tokenUser.empty() || sessionUser.empty() || !EqualSid(tokenUser.data(), sessionUser.data())) {
        reason = NotTheSessionsUser;
        return false;
    }
    return true;
}

// Every step must work: a launch with a missing token or environment would
// run the server as the host, or with the host's variables.
bool LaunchOnUserDesktop(const std::wstring& commandLine, ProcessHandleSet& handles, std::string& reason) {
    const UserLaunchSteps& steps = UserLaunchStepsInUse();
    UserLaunch launch;
    launch.shell = steps.openDesktopShell();
    if (launch.shell == nullptr) {
        reason = NoInteractiveUser;
        return false;
    }
    if (!steps.openProcessToken(launch.shell, UserTokenAccess, &launch.shellToken)) {
        return LastStepFailed("OpenProcessToken", reason);
    }
    if (!steps.duplicateTokenEx(launch.shellToken, UserTokenAccess, nullptr, SecurityIdentification,
                                TokenPrimary, &launch.user.token)) {
        return LastStepFailed("DuplicateTokenEx", reason);
    }
    if (!IsSessionUser(steps, launch.user.token, launch.user.sid, reason)) {
        return false;
    }
    // FALSE: the user's own variables, none of the host's.
    if (!steps.createEnvironmentBlock(&launch.user.environment, launch.user.token, FALSE)) {
        launch.user.environment = nullptr;
        return LastStepFailed("CreateEnvironmentBlock", reason);
    }
    std::wstring& profile = launch.user.profile;
    profile.assign(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(profile.size());
    if (!steps.getUserProfileDirectory(launch.user.token, profile.data(), &size)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return LastStepFailed("GetUserProfileDirectoryW", reason);
        }
        profile.resize(size);
        if (!steps.getUserProfileDirectory(launch.user.token, profile.data(), &size)) {
            return LastStepFailed("GetUserProfileDirectoryW", reason);
        }
    }
    profile.resize(wcsnlen(profile.c_str(), profile.size()));
    return LaunchThroughSessionStub(steps, launch.user, commandLine, handles, reason);
}

}  // namespace

// Asking for a session's user, and creating a process with a token of
// another user, need privileges that only LocalSystem holds.
std::string UserStepFailed(const char* step, DWORD error) {
    return error == ERROR_PRIVILEGE_NOT_HELD ? NeedsLocalSystem + SystemErrorText(error)
                                             : StepFailed(step, error);
}

UserLaunchSteps SystemUserLaunchSteps() {
    return {OpenDesktopShell,
            OpenProcessToken,
            DuplicateTokenEx,
            TokenUserSid,
            SessionUserSid,
            CreateEnvironmentBlock,
            GetUserProfileDirectoryW,
            CreateProcessAsUserW,
            SessionStubBesideLibrary,
            NewPipeName,
            CreateNamedPipeW,
            ConnectNamedPipe,
            GetNamedPipeClientProcessId,
            60000};
}

UserLaunchSteps& UserLaunchStepsInUse() {
    static UserLaunchSteps steps = SystemUserLaunchSteps();
    return steps;
}

std::shared_ptr<ProcessHandleSet> Launch(const char* commandLine, bool asUser, std::string& reason) {
    std::u16string decoded;
    if (!DecodeCommandLine(commandLine, decoded)) {
        reason = SystemErrorText(ERROR_NO_UNICODE_TRANSLATION);
        return nullptr;
    }
    // Process creation may write into the command line, so it gets a copy of
    // its own; and the set is made before any handle, so that running out of
    // memory cannot strand a running process.
    std::wstring writableCommandLine(decoded.begin(), decoded.end());
    auto handles = std::make_shared<ProcessHandleSet>();

    // An asUser server runs in the user's session, where no handle of ours
    // can be inherited: the session stub takes it from there.
    if (asUser) {
        return LaunchOnUserDesktop(writableCommandLine, *handles, reason) ? handles : nullptr;
    }

    HANDLE job = MakeServerJob(reason);
    if (job == nullptr) {
        return nullptr;
    }
    // From here the set owns the job: should the launch fail, the set's
    // release closes it.
    handles->job = job;

    OwnUserOnly security;
    LaunchPipes pipes;
    InheritableCopies copies;
    if (!security.Make(reason) || !pipes.Make(security, reason) ||
        !copies.Make(pipes.inputRead, pipes.outputWrite, reason)) {
        return nullptr;
    }
    InheritedHandleList inherited(copies.input, copies.output);
    if (!inherited.Make(reason)) {
        return nullptr;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = 0;
    startup.StartupInfo.hStdInput = copies.input;
    startup.StartupInfo.hStdOutput = copies.output;
    startup.StartupInfo.hStdError = nullptr;
    startup.lpAttributeList = inherited.List();

    PROCESS_INFORMATION created{};
    if (!CreatePlain(writableCommandLine.data(), job, startup, created, reason)) {
        return nullptr;
    }

    CloseHandle(created.hThread);
    handles->process = created.hProcess;
    handles->readPipe = pipes.outputRead;
    handles->writePipe = pipes.inputWrite;
    pipes.outputRead = nullptr;
    pipes.inputWrite = nullptr;
    // The server process's own ends, and their inheritable copies, are
    // closed on the way out.
    return handles;
}

void ClosePipe(PipeHandle pipe) {
    CloseKernelHandle(pipe);
}

void CloseProcess(ProcessHandle process) {
    CloseKernelHandle(process);
}

void CloseJob(JobHandle job) {
    CloseKernelHandle(job);
}

void WaitForProcessEnd(ProcessHandle process) {
    if (process) {
        WaitForSingleObject(process, INFINITE);
    }
}

}  // namespace mirel_rdp::platform
