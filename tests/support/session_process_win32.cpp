#include "support/session_process.h"

// tlhelp32.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <cwchar>

namespace mirel_rdp::testing {

bool InteractiveSessionPresent() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        found = std::wcscmp(entry.szExeFile, L"explorer.exe") == 0;
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return found;
}

std::unique_ptr<SessionProcess> SessionProcess::Start(const std::string&, const std::vector<std::string>&,
                                                      std::string& whyNot) {
    whyNot = "a session of another user cannot be made here; the desktop's explorer.exe is the session";
    return nullptr;
}

}  // namespace mirel_rdp::testing
