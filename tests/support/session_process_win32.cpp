/*
 * Finds the interactive session through the desktop's own explorer.exe: the process list is
 * searched by name and each id found is put to the platform's session check. A test session cannot
 * be started here, so Start just gives its reason.
 */
#include "support/session_process.h"

// tlhelp32.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <cwchar>

#include "platform/session/interactive_session.h"

namespace mirel_rdp::test_support {

bool InteractiveSessionPresent() {
    for (const unsigned id : ExplorerProcessIds()) {
        if (platform::IsInteractiveSessionProcess(id)) {
            return true;
        }
    }
    return false;
}

unsigned ProcessIdOf(platform::ProcessHandle process) {
    return GetProcessId(process);
}

std::vector<unsigned> ExplorerProcessIds() {
    std::vector<unsigned> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // A failed snapshot looks like a desktop without explorer.exe, so InteractiveSessionPresent
    // answers false.
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The comparison is exact, case included.
        if (std::wcscmp(entry.szExeFile, L"explorer.exe") == 0) {
            ids.push_back(entry.th32ProcessID);
        }
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return ids;
}

std::unique_ptr<TestSession> TestSession::Start(SeatState, const std::string&, std::string& whyNot) {
    whyNot = "a session of another user cannot be made here; the desktop's explorer.exe is the session";
    return nullptr;
}

}  // namespace mirel_rdp::test_support
