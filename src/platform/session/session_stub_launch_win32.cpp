#include "platform/session/session_stub_launch_win32.h"

#include <cstring>
#include <string>

#include "platform/session/session_stub_win32.h"
#include "platform/system_error_text.h"
#include "platform/system_error_text_win32.h"

namespace mirel_rdp::platform {

namespace {

namespace stub = session_stub;

// Nothing is inherited, so the attribute list of the plain launch has no
// place here.
constexpr DWORD StubCreationFlags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;

constexpr char NotTheStub[] = "a pipe of the session stub was opened by another process";

static_assert(StubCreationFlags == 0x8000420);

// A DACL that admits the session's user, as whom the stub opens the pipes,
// for what the stub opens them for, and the host's own user, who makes them;
// nobody else may open them.
class UserAndHostOnly {
public:
    bool Make(const std::vector<uint8_t>& userSid, std::string& reason) {
        user = userSid;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return LastStepFailed("OpenProcessToken", reason);
        }
        const DWORD error = SystemUserLaunchSteps().tokenUser(token, host);
        CloseHandle(token);
        if (error != ERROR_SUCCESS) {
            reason = StepFailed("GetTokenInformation", error);
            return false;
        }
        acl.resize(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + user.size() + host.size());
        auto* list = reinterpret_cast<ACL*>(acl.data());
        if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION)) {
            return LastStepFailed("InitializeAcl", reason);
        }
        if (!AddAccessAllowedAce(list, ACL_REVISION, stub::InputAccess | stub::OutputAccess, user.data()) ||
            !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, host.data())) {
            return LastStepFailed("AddAccessAllowedAce", reason);
        }
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE)) {
            return LastStepFailed("SetSecurityDescriptorDacl", reason);
        }
        attributes = {sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
        return true;
    }

    SECURITY_ATTRIBUTES* Attributes() { return &attributes; }

private:
    std::vector<uint8_t> user;
    std::vector<uint8_t> host;
    std::vector<uint8_t> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};

// The library's ends of the two pipes, one instance each, closed unless the
// set takes them. The input is duplex for the stub's report alone (the
// server's copy of the other end may only read) and overlapped, as the
// writes to it are; the output is synchronous, as ReadServerOutput reads it.
struct StubPipes {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    std::wstring inputName;
    std::wstring outputName;

    ~StubPipes() {
        for (HANDLE pipe : {input, output}) {
            if (pipe) {
                CloseHandle(pipe);
            }
        }
    }

    // FIRST_PIPE_INSTANCE: a name that someone else made first fails here,
    // instead of handing our stub to their pipe.
    bool Make(const UserLaunchSteps& steps, SECURITY_ATTRIBUTES* security, std::string& reason) {
        constexpr DWORD mode = PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
        inputName = steps.newPipeName(L"input");
        outputName = steps.newPipeName(L"output");
        output =
            steps.createNamedPipe(outputName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  mode, 1, ServerOutputBufferSize, ServerOutputBufferSize, 0, security);
        if (output == INVALID_HANDLE_VALUE) {
            output = nullptr;
            return LastStepFailed("CreateNamedPipeW", reason);
        }
        input = steps.createNamedPipe(
            inputName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            mode, 1, ServerInputBufferSize, ServerInputBufferSize, 0, security);
        if (input == INVALID_HANDLE_VALUE) {
            input = nullptr;
            return LastStepFailed("CreateNamedPipeW", reason);
        }
        return true;
    }
};

// The stub while its launch has not succeeded: ended on the way out, which
// ends its job and the server in it, which never ran.
struct StubProcess {
    PROCESS_INFORMATION created{};
    // A terminated process ends at once; the bound keeps a system that
    // fails to end it from holding the launch for ever.
    DWORD endLimitMs = 0;
    bool kept = false;

    ~StubProcess() {
        if (created.hThread) {
            CloseHandle(created.hThread);
        }
        if (created.hProcess && !kept) {
            TerminateProcess(created.hProcess, 1);
            WaitForSingleObject(created.hProcess, endLimitMs);
            CloseHandle(created.hProcess);
        }
    }

    std::string EndedBefore(const char* what) const {
        DWORD code = 0;
        GetExitCodeProcess(created.hProcess, &code);
        return std::string("the session stub ended before it ") + what + " (exit code " +
               std::to_string(code) + ")";
    }
};

// One overlapped call on the library's input end: waited for together with
// the stub's end and the launch's deadline. A call that has not completed is
// cancelled, and its end waited for, as the system writes into the
// OVERLAPPED until then.
class InputCall {
public:
    InputCall(HANDLE pipe, const StubProcess& stub, ULONGLONG limitMs)
        : pipe(pipe), stub(stub), limitMs(limitMs), deadline(GetTickCount64() + limitMs) {}
    ~InputCall() {
        if (overlapped.hEvent) {
            CloseHandle(overlapped.hEvent);
        }
    }

    OVERLAPPED* Prepare(std::string& reason) {
        if (!overlapped.hEvent) {
            overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!overlapped.hEvent) {
                LastStepFailed("CreateEventW", reason);
                return nullptr;
            }
        }
        ResetEvent(overlapped.hEvent);
        const HANDLE event = overlapped.hEvent;
        overlapped = {};
        overlapped.hEvent = event;
        return &overlapped;
    }

    // After the call returned `ok`: true once it has completed, with what it
    // moved; false with the reason otherwise. `what` says what the stub had
    // not done yet, should it end or time out first.
    bool Finish(const char* step, BOOL ok, const char* what, DWORD& transferred, std::string& reason) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        const DWORD callError = ok ? ERROR_SUCCESS : GetLastError();
        if (ClosedByTheStub(callError)) {
            // Its exit code says why; it is ending, or has ended.
            WaitForSingleObject(stub.created.hProcess, left);
            reason = stub.EndedBefore(what);
            return false;
        }
        if (!ok && callError != ERROR_IO_PENDING) {
            reason = StepFailed(step, callError);
            return false;
        }
        const HANDLE objects[2] = {overlapped.hEvent, stub.created.hProcess};
        const DWORD woken = WaitForMultipleObjects(2, objects, FALSE, left);
        if (woken != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
        }
        if (GetOverlappedResult(pipe, &overlapped, &transferred, TRUE)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (woken == WAIT_TIMEOUT) {
            reason = std::string("the session stub has not ") + what + " within " +
                     std::to_string(limitMs / 1000) + " s";
        } else if (woken == WAIT_OBJECT_0 + 1 || ClosedByTheStub(error)) {
            WaitForSingleObject(stub.created.hProcess, left);
            reason = stub.EndedBefore(what);
        } else {
            reason = StepFailed(step, error);
        }
        return false;
    }

private:
    // The stub's end of the pipe has gone: the stub closed it or ended.
    static bool ClosedByTheStub(DWORD error) {
        return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
    }

    HANDLE pipe;
    const StubProcess& stub;
    ULONGLONG limitMs;
    ULONGLONG deadline;
    OVERLAPPED overlapped{};
};

bool ClientIsTheStub(const UserLaunchSteps& steps, HANDLE pipe, DWORD stubId, std::string& reason) {
    ULONG client = 0;
    if (!steps.getNamedPipeClientProcessId(pipe, &client)) {
        return LastStepFailed("GetNamedPipeClientProcessId", reason);
    }
    if (client != stubId) {
        reason = NotTheStub;
        return false;
    }
    return true;
}

// The input is connected first, with a bound; the stub has opened the
// output before it, so the output's connect finds its client there and
// does not wait.
bool ConnectBoth(const UserLaunchSteps& steps, const StubPipes& pipes, const StubProcess& stub,
                 InputCall& call, std::string& reason) {
    OVERLAPPED* overlapped = call.Prepare(reason);
    if (!overlapped) {
        return false;
    }
    const BOOL connected = steps.connectNamedPipe(pipes.input, overlapped);
    if (connected || GetLastError() != ERROR_PIPE_CONNECTED) {
        DWORD ignored = 0;
        if (!call.Finish("ConnectNamedPipe", connected, "opened its pipes", ignored, reason)) {
            return false;
        }
    }
    if (!ClientIsTheStub(steps, pipes.input, stub.created.dwProcessId, reason)) {
        return false;
    }
    if (!steps.connectNamedPipe(pipes.output, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        return LastStepFailed("ConnectNamedPipe", reason);
    }
    return ClientIsTheStub(steps, pipes.output, stub.created.dwProcessId, reason);
}

// The stub's report, and our go once it says the server is ready.
bool AwaitReportAndSayGo(HANDLE input, InputCall& call, std::string& reason) {
    uint8_t report[stub::ReportSize];
    for (DWORD have = 0; have < sizeof report;) {
        OVERLAPPED* overlapped = call.Prepare(reason);
        if (!overlapped) {
            return false;
        }
        DWORD got = 0;
        const BOOL ok = ReadFile(input, report + have, sizeof report - have, nullptr, overlapped);
        if (!call.Finish("ReadFile", ok, "started the server", got, reason)) {
            return false;
        }
        have += got;
    }
    uint32_t step = 0;
    uint32_t error = 0;
    std::memcpy(&step, report, 4);
    std::memcpy(&error, report + 4, 4);
    if (step != stub::Started) {
        reason = std::string("session stub: ") + StepFailed(stub::StepName(step), error);
        return false;
    }
    OVERLAPPED* overlapped = call.Prepare(reason);
    if (!overlapped) {
        return false;
    }
    const uint8_t go = stub::Go;
    DWORD written = 0;
    const BOOL ok = WriteFile(input, &go, 1, nullptr, overlapped);
    return call.Finish("WriteFile", ok, "read the go", written, reason);
}

}  // namespace

std::wstring SessionStubBesideLibrary() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&SessionStubBesideLibrary), &module)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1) + stub::FileName;
}

bool LaunchThroughSessionStub(const UserLaunchSteps& steps, const SessionUser& user,
                              const std::wstring& serverCommandLine, ProcessHandleSet& handles,
                              std::string& reason) {
    const std::wstring stubPath = steps.sessionStubPath();
    if (stubPath.empty() || GetFileAttributesW(stubPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        reason = "the session stub is missing: " + WideToUtf8(stubPath) +
                 " (asUser needs mrdp-session-stub.exe beside the library)";
        return false;
    }
    UserAndHostOnly security;
    StubPipes pipes;
    if (!security.Make(user.sid, reason) || !pipes.Make(steps, security.Attributes(), reason)) {
        return false;
    }

    std::wstring commandLine =
        L"\"" + stubPath + L"\" " + pipes.inputName + L" " + pipes.outputName + L" " + serverCommandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    wchar_t desktop[] = L"WinSta0\\Default";
    startup.lpDesktop = desktop;
    StubProcess stubProcess;
    stubProcess.endLimitMs = static_cast<DWORD>(steps.stubStartLimitMs);
    // FALSE: a handle cannot be inherited across sessions; the stub gets
    // the pipes by name.
    if (!steps.createProcessAsUser(user.token, stubPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                   StubCreationFlags, user.environment, user.profile.c_str(), &startup,
                                   &stubProcess.created)) {
        stubProcess.created = {};
        reason = UserStepFailed("CreateProcessAsUserW", GetLastError());
        return false;
    }
    InputCall call(pipes.input, stubProcess, steps.stubStartLimitMs);
    if (!ConnectBoth(steps, pipes, stubProcess, call, reason) ||
        !AwaitReportAndSayGo(pipes.input, call, reason)) {
        return false;
    }

    stubProcess.kept = true;
    handles.process = stubProcess.created.hProcess;
    handles.readPipe = pipes.output;
    handles.writePipe = pipes.input;
    pipes.output = nullptr;
    pipes.input = nullptr;
    return true;
}

}  // namespace mirel_rdp::platform
