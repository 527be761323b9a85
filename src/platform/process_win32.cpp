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

#include "platform/session/desktop_shell_win32.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/system_error_text.h"
#include "platform/session/user_launch_steps_win32.h"
#include "platform/utf8.h"

namespace mirel_rdp::platform {

namespace {

// Suspended until it is in its job, so that no child it starts at once
// escapes the job.
constexpr DWORD PlainCreationFlags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
// The user-desktop launch needs EXTENDED_STARTUPINFO_PRESENT as well: without
// it the system ignores the attribute list, and with it the restriction of
// what the server process inherits.
constexpr DWORD UserCreationFlags =
    CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT;
// What the shell's token is opened for and what its primary copy keeps:
// CreateProcessAsUserW needs exactly these, the environment and profile
// calls a part of them.
constexpr DWORD UserTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;
// The input holds what a Linux pipe holds, so that a server that reads
// nothing stops the writes as soon on both platforms. The output holds a
// whole large message: with 64 KiB, 1 MiB messages took half again as long
// under Wine.
constexpr DWORD InputBufferSize = 64 * 1024;
constexpr DWORD OutputBufferSize = 1024 * 1024;

static_assert((PlainCreationFlags & ~CREATE_SUSPENDED) == 0x8080000);
static_assert((UserCreationFlags & ~EXTENDED_STARTUPINFO_PRESENT) == 0x8000420);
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

// A DACL that admits only the host's own user: the host opens both ends of
// every pipe itself, and the server gets its ends already open, so nobody
// else, the asUser session's user included, needs to open them by name.
class OwnUserOnly {
public:
    DWORD Make() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return GetLastError();
        }
        const DWORD error = TokenUserSid(token, sid);
        CloseHandle(token);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size());
        if (!InitializeAcl(reinterpret_cast<ACL*>(acl.data()), static_cast<DWORD>(acl.size()),
                           ACL_REVISION) ||
            !AddAccessAllowedAce(reinterpret_cast<ACL*>(acl.data()), ACL_REVISION, FILE_ALL_ACCESS,
                                 sid.data()) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(acl.data()), FALSE)) {
            return GetLastError();
        }
        return ERROR_SUCCESS;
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
// that would open it first (the random bits).
std::wstring NewInputPipeName() {
    static std::atomic<uint32_t> launches{0};
    unsigned int high = 0;
    unsigned int low = 0;
    rand_s(&high);
    rand_s(&low);
    wchar_t name[96];
    swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\mirel_rdp-input-%lu-%u-%08x%08x",
             GetCurrentProcessId(), launches.fetch_add(1), high, low);
    return name;
}

// The event only serves the connect call, which needs one for an
// overlapped pipe; our own open has connected the pipe already.
DWORD ConnectOwnOpen(HANDLE pipe) {
    OVERLAPPED connect{};
    connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (connect.hEvent == nullptr) {
        return GetLastError();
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
    return error;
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
    DWORD Make(OwnUserOnly& security) {
        if (!CreatePipe(&outputRead, &outputWrite, security.Attributes(), OutputBufferSize)) {
            return GetLastError();
        }
        const std::wstring name = NewInputPipeName();
        inputWrite = CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, InputBufferSize, InputBufferSize, 0,
            security.Attributes());
        if (inputWrite == INVALID_HANDLE_VALUE) {
            inputWrite = nullptr;
            return GetLastError();
        }
        // One instance only: whoever opened it before us makes this fail.
        inputRead = CreateFileW(name.c_str(), GENERIC_READ, 0, security.Attributes(), OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (inputRead == INVALID_HANDLE_VALUE) {
            inputRead = nullptr;
            return GetLastError();
        }
        return ConnectOwnOpen(inputWrite);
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

    DWORD Make(HANDLE serverInput, HANDLE serverOutput) {
        const HANDLE self = GetCurrentProcess();
        if (!DuplicateHandle(self, serverInput, self, &input, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            input = nullptr;
            return GetLastError();
        }
        if (!DuplicateHandle(self, serverOutput, self, &output, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            output = nullptr;
            return GetLastError();
        }
        return ERROR_SUCCESS;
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

    bool Make() {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) {
            return false;
        }
        storage.resize(size);
        if (!InitializeProcThreadAttributeList(List(), 1, 0, &size)) {
            return false;
        }
        initialized = true;
        return UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         sizeof handles, nullptr, nullptr) != FALSE;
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
HANDLE MakeServerJob(DWORD& error) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        error = GetLastError();
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = GetLastError();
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
        reason = SystemErrorText(GetLastError());
        return false;
    }
    if (!AssignProcessToJobObject(job, created.hProcess) ||
        ResumeThread(created.hThread) == static_cast<DWORD>(-1)) {
        reason = SystemErrorText(GetLastError());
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

// What an asUser launch holds until the process is created.
struct UserLaunch {
    HANDLE shell = nullptr;
    HANDLE shellToken = nullptr;
    HANDLE token = nullptr;
    void* environment = nullptr;

    ~UserLaunch() {
        CloseIfMade(token);
        CloseIfMade(shellToken);
        CloseIfMade(shell);
        if (environment) {
            DestroyEnvironmentBlock(environment);
        }
    }
};

// Asking for a session's user, and creating a process with a token of
// another user, need privileges that only LocalSystem holds.
std::string WithRequirement(DWORD error) {
    const std::string text = SystemErrorText(error);
    return error == ERROR_PRIVILEGE_NOT_HELD ? NeedsLocalSystem + text : text;
}

bool Failed(std::string& reason) {
    reason = SystemErrorText(GetLastError());
    return false;
}

// The shell's user must be the one logged on to the shell's session: an
// explorer.exe of another account in that session is not who sits there.
bool IsSessionUser(const UserLaunchSteps& steps, HANDLE token, std::string& reason) {
    DWORD session = 0;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size)) {
        return Failed(reason);
    }
    std::vector<uint8_t> tokenUser;
    std::vector<uint8_t> sessionUser;
    DWORD error = steps.tokenUser(token, tokenUser);
    if (error == ERROR_SUCCESS) {
        error = steps.sessionUser(session, sessionUser);
    }
    if (error != ERROR_SUCCESS) {
        reason = WithRequirement(error);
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
bool CreateOnUserDesktop(wchar_t* commandLine, STARTUPINFOEXW& startup, PROCESS_INFORMATION& created,
                         std::string& reason) {
    const UserLaunchSteps& steps = UserLaunchStepsInUse();
    UserLaunch launch;
    launch.shell = steps.openDesktopShell();
    if (launch.shell == nullptr) {
        reason = NoInteractiveUser;
        return false;
    }
    if (!steps.openProcessToken(launch.shell, UserTokenAccess, &launch.shellToken)) {
        return Failed(reason);
    }
    if (!steps.duplicateTokenEx(launch.shellToken, UserTokenAccess, nullptr, SecurityIdentification,
                                TokenPrimary, &launch.token)) {
        return Failed(reason);
    }
    if (!IsSessionUser(steps, launch.token, reason)) {
        return false;
    }
    // FALSE: the user's own variables, none of the host's.
    if (!steps.createEnvironmentBlock(&launch.environment, launch.token, FALSE)) {
        launch.environment = nullptr;
        return Failed(reason);
    }
    std::wstring profile(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(profile.size());
    if (!steps.getUserProfileDirectory(launch.token, profile.data(), &size)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return Failed(reason);
        }
        profile.resize(size);
        if (!steps.getUserProfileDirectory(launch.token, profile.data(), &size)) {
            return Failed(reason);
        }
    }
    profile.resize(wcsnlen(profile.c_str(), profile.size()));

    if (!steps.createProcessAsUser(launch.token, nullptr, commandLine, nullptr, nullptr, TRUE,
                                   UserCreationFlags, launch.environment, profile.c_str(),
                                   &startup.StartupInfo, &created)) {
        reason = WithRequirement(GetLastError());
        return false;
    }
    return true;
}

}  // namespace

UserLaunchSteps SystemUserLaunchSteps() {
    return {OpenDesktopShell, OpenProcessToken,       DuplicateTokenEx,         TokenUserSid,
            SessionUserSid,   CreateEnvironmentBlock, GetUserProfileDirectoryW, CreateProcessAsUserW};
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

    // An asUser server runs in the user's session, and a job's processes
    // must all run in the job's session, so only a plain launch has one.
    HANDLE job = nullptr;
    if (!asUser) {
        DWORD error = ERROR_SUCCESS;
        job = MakeServerJob(error);
        if (job == nullptr) {
            reason = SystemErrorText(error);
            return nullptr;
        }
        // From here the set owns the job: should the launch fail, the set's
        // release closes it.
        handles->job = job;
    }

    OwnUserOnly security;
    LaunchPipes pipes;
    DWORD error = security.Make();
    if (error == ERROR_SUCCESS) {
        error = pipes.Make(security);
    }
    InheritableCopies copies;
    if (error == ERROR_SUCCESS) {
        error = copies.Make(pipes.inputRead, pipes.outputWrite);
    }
    if (error != ERROR_SUCCESS) {
        reason = SystemErrorText(error);
        return nullptr;
    }
    InheritedHandleList inherited(copies.input, copies.output);
    if (!inherited.Make()) {
        reason = SystemErrorText(GetLastError());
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
    bool launched = false;
    if (asUser) {
        wchar_t desktop[] = L"WinSta0\\Default";
        startup.StartupInfo.lpDesktop = desktop;
        launched = CreateOnUserDesktop(writableCommandLine.data(), startup, created, reason);
    } else {
        launched = CreatePlain(writableCommandLine.data(), job, startup, created, reason);
    }
    if (!launched) {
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
