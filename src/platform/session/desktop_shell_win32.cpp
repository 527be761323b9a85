#include "platform/session/desktop_shell_win32.h"

// tlhelp32.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/session/interactive_session.h"

namespace mirel_rdp::platform {

namespace {

static_assert(sizeof(PROCESSENTRY32W) == 568);

std::wstring ExplorerIn(UINT (*folderOf)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH];
    const UINT length = folderOf(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return std::wstring(folder, length) + L"\\explorer.exe";
}

// The machine's Windows folder: GetWindowsDirectoryW may answer a private
// one of the user's under Terminal Services.
UINT WindowsFolder(LPWSTR buffer, UINT size) {
    return GetSystemWindowsDirectoryW(buffer, size);
}

UINT SystemFolder(LPWSTR buffer, UINT size) {
    return GetSystemDirectoryW(buffer, size);
}

bool SamePath(const std::wstring& left, const std::wstring& right) {
    return !left.empty() && CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                                 static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// The full path of the process's image; empty when it cannot be asked.
std::wstring ImagePathOf(uint32_t processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return {};
    }
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &length);
    CloseHandle(process);
    if (!ok) {
        return {};
    }
    path.resize(length);
    return path;
}

}  // namespace

std::vector<uint32_t> FindExplorerProcessIds() {
    std::vector<uint32_t> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    constexpr std::wstring_view explorerName = L"explorer.exe";
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    BOOL more = Process32FirstW(snapshot, &entry);
    while (more) {
        const std::wstring_view name(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH));
        if (name == explorerName) {
            ids.push_back(entry.th32ProcessID);
        }
        entry.dwSize = sizeof entry;
        more = Process32NextW(snapshot, &entry);
    }
    CloseHandle(snapshot);
    return ids;
}

// Anyone can start a program named explorer.exe, and every logged-on user
// has one of their own; only the system's shell image, in the session at the
// console, is the user in front of the machine. The shell lives in the
// Windows folder; Wine runs it from the system folder. Both are writable by
// administrators only, so either place vouches for the image alike.
bool IsInteractiveSessionProcess(uint32_t processId) {
    const DWORD consoleSession = WTSGetActiveConsoleSessionId();
    DWORD session = 0;
    if (consoleSession == 0xFFFFFFFF || !ProcessIdToSessionId(processId, &session) ||
        session != consoleSession) {
        return false;
    }
    const std::wstring image = ImagePathOf(processId);
    return SamePath(image, ExplorerIn(WindowsFolder)) || SamePath(image, ExplorerIn(SystemFolder));
}

Handle OpenDesktopShell() {
    for (const uint32_t id : FindExplorerProcessIds()) {
        // Opened before it is checked: while the handle is open, the id
        // cannot pass to another process between the check and the use.
        // Enough to open its token, and nothing that could change it.
        HANDLE explorer = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (explorer == nullptr) {
            continue;
        }
        if (IsInteractiveSessionProcess(id)) {
            return explorer;
        }
        CloseHandle(explorer);
    }
    return nullptr;
}

}  // namespace mirel_rdp::platform
