#pragma once

#include <windows.h>

#include <cstdint>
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
};

// The system's own steps.
UserLaunchSteps SystemUserLaunchSteps();

// What asUser launches call. Read by the worker threads during their
// launches; a test replaces entries only while no launch runs.
UserLaunchSteps& UserLaunchStepsInUse();

}  // namespace mirel_rdp::platform
