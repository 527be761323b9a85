#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirel_rdp::platform {

// The calls of an asUser launch, one entry per step, so that the tests of
// the platform layer can make each step fail where the system never would.
struct UserLaunchSteps {
    HANDLE (*openDesktopShell)();
    BOOL(WINAPI* openProcessToken)(HANDLE process, DWORD access, PHANDLE token);
    BOOL(WINAPI* duplicateTokenEx)
    (HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES attributes, SECURITY_IMPERSONATION_LEVEL level,
     TOKEN_TYPE type, PHANDLE duplicate);
    // The user SID of a token, and of the user logged on to a session; 0 or
    // the system's error code.
    DWORD (*tokenUser)(HANDLE token, std::vector<uint8_t>& sid);
    DWORD (*sessionUser)(DWORD session, std::vector<uint8_t>& sid);
    BOOL(WINAPI* createEnvironmentBlock)(LPVOID* environment, HANDLE token, BOOL inherit);
    BOOL(WINAPI* getUserProfileDirectory)(HANDLE token, LPWSTR folder, LPDWORD size);
    BOOL(WINAPI* createProcessAsUser)
    (HANDLE token, LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
     LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created);
    // The session stub's path: beside the library's own module file.
    std::wstring (*sessionStubPath)();
    // A new pipe name for `role` ("input", "output"), not to be guessed.
    std::wstring (*newPipeName)(const wchar_t* role);
    HANDLE(WINAPI* createNamedPipe)
    (LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD instances, DWORD outputSize, DWORD inputSize,
     DWORD timeout, LPSECURITY_ATTRIBUTES attributes);
    BOOL(WINAPI* connectNamedPipe)(HANDLE pipe, LPOVERLAPPED overlapped);
    BOOL(WINAPI* getNamedPipeClientProcessId)(HANDLE pipe, PULONG processId);
    // How long the stub's whole start, from its creation to its report, may
    // take: a process start takes seconds on a loaded machine or under Wine,
    // never a minute. The worker that launches waits this long at most, and
    // StopServer may wait for that worker.
    ULONGLONG stubStartLimitMs;
};

// The system's own steps.
UserLaunchSteps SystemUserLaunchSteps();

// What asUser launches call. Read by the worker threads during their
// launches; a test replaces entries only while no launch runs.
UserLaunchSteps& UserLaunchStepsInUse();

}  // namespace mirel_rdp::platform
