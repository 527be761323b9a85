#include <userenv.h>
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "platform/desktop_shell_win32.h"
#include "platform/handle.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "platform/system_error_text.h"
#include "platform/utf8.h"

namespace mirel_rdp::platform {

namespace {

constexpr DWORD PlainCreationFlags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
// The user-desktop launch needs EXTENDED_STARTUPINFO_PRESENT as well: without
// it the system ignores the attribute list, and with it the restriction of
// what the server process inherits.
constexpr DWORD UserCreationFlags =
    CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT;

static_assert(PlainCreationFlags == 0x8080000);
static_assert((UserCreationFlags & ~EXTENDED_STARTUPINFO_PRESENT) == 0x8000420);
static_assert(sizeof(STARTUPINFOEXW) == 112);
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24);

void CloseIfMade(HANDLE& handle) {
    if (handle) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

// The handles of one launch that the launcher owns until the set takes the
// client's ends; whatever is still here at the end of the launch is closed.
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

    bool Make() {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        return CreatePipe(&outputRead, &outputWrite, &inheritable, 0) &&
               SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0) &&
               CreatePipe(&inputRead, &inputWrite, &inheritable, 0) &&
               SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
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

bool CreateOnUserDesktop(wchar_t* commandLine, STARTUPINFOEXW& startup, PROCESS_INFORMATION& created,
                         std::string& reason) {
    HANDLE explorer = OpenDesktopShell();
    if (explorer == nullptr) {
        reason = NoInteractiveUser;
        return false;
    }
    // Failures of these two show only as the outcome of the creation.
    HANDLE token = nullptr;
    OpenProcessToken(explorer, TOKEN_ALL_ACCESS, &token);
    void* environment = nullptr;
    CreateEnvironmentBlock(&environment, token, TRUE);

    const bool createdProcess =
        CreateProcessAsUserW(token, nullptr, commandLine, nullptr, nullptr, TRUE, UserCreationFlags,
                             environment, nullptr, &startup.StartupInfo, &created) != FALSE;
    // Taken before the clean-up below can overwrite it.
    if (!createdProcess) {
        reason = SystemErrorText(GetLastError());
    }

    CloseIfMade(token);
    CloseIfMade(explorer);
    if (environment) {
        DestroyEnvironmentBlock(environment);
    }
    return createdProcess;
}

}  // namespace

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

    LaunchPipes pipes;
    if (!pipes.Make()) {
        reason = SystemErrorText(GetLastError());
        return nullptr;
    }
    InheritedHandleList inherited(pipes.inputRead, pipes.outputWrite);
    if (!inherited.Make()) {
        reason = SystemErrorText(GetLastError());
        return nullptr;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = 0;
    startup.StartupInfo.hStdInput = pipes.inputRead;
    startup.StartupInfo.hStdOutput = pipes.outputWrite;
    startup.StartupInfo.hStdError = nullptr;
    startup.lpAttributeList = inherited.List();

    PROCESS_INFORMATION created{};
    bool launched = false;
    if (asUser) {
        wchar_t desktop[] = L"WinSta0\\Default";
        startup.StartupInfo.lpDesktop = desktop;
        launched = CreateOnUserDesktop(writableCommandLine.data(), startup, created, reason);
    } else {
        launched =
            CreateProcessW(nullptr, writableCommandLine.data(), nullptr, nullptr, TRUE, PlainCreationFlags,
                           nullptr, nullptr, &startup.StartupInfo, &created) != FALSE;
        if (!launched) {
            reason = SystemErrorText(GetLastError());
        }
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
    // The server process's own ends are closed by `pipes` on the way out.
    return handles;
}

void ClosePipe(PipeHandle pipe) {
    CloseKernelHandle(pipe);
}

void CloseProcess(ProcessHandle process) {
    CloseKernelHandle(process);
}

void WaitForProcessEnd(ProcessHandle process) {
    if (process) {
        WaitForSingleObject(process, INFINITE);
    }
}

bool WriteToPipe(PipeHandle pipe, const void* bytes, uint32_t size, uint32_t& written) {
    DWORD count = 0;
    const BOOL ok = WriteFile(pipe, bytes, size, &count, nullptr);
    written = count;
    return ok != FALSE;
}

}  // namespace mirel_rdp::platform
