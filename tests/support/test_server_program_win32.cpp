#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "test_server_program_platform.h"

// The Windows C runtime opens the standard streams in text mode, which would
// rewrite line feeds inside binary messages.
void UseBinaryStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

// The narrow argv of the Windows C runtime is in the ANSI code page; the
// tests compare the arguments as UTF-8, which the wide command line keeps.
std::vector<std::string> ArgumentsAsUtf8(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    int wideCount = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount)) {
        arguments.clear();
        for (int i = 0; i < wideCount; ++i) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string utf8(size > 0 ? static_cast<size_t>(size) : 1, '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), size, nullptr, nullptr);
            utf8.resize(std::strlen(utf8.c_str()));
            arguments.push_back(utf8);
        }
        LocalFree(wide);
    }
    return arguments;
}

void StartHoldingCopy(const std::string& release, const std::string& marker) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
    std::wstring line =
        L"\"" + std::wstring(self) + L"\" --hold-output \"" + wide(release) + L"\" \"" + wide(marker) + L"\"";
    // Only standard output is inherited, so the child holds nothing else of
    // the server's, its input least of all.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = output;
    PROCESS_INFORMATION created{};
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &output, sizeof output, nullptr,
                                  nullptr)) {
        startup.lpAttributeList = list;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                           &startup.StartupInfo, &created)) {
            CloseHandle(created.hThread);
            CloseHandle(created.hProcess);
        }
        DeleteProcThreadAttributeList(list);
    }
}

// The handle stays open on purpose: the lock goes with the process.
void LockFileForLife(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    OVERLAPPED whole{};
    LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole);
}
