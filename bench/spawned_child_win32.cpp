#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

#include "spawned_child.h"

namespace mirel_rdp::bench {
namespace {

std::wstring Wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

// One argument as the C runtime's argv parser reads it back: in quotes, with
// each quote escaped and the backslashes before a quote (or the closing
// one) doubled.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// A pipe whose two ends nobody inherits; the child's end is made
// inheritable just for its creation.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;

    bool Make() { return CreatePipe(&read, &write, nullptr, 0) != FALSE; }
    ~Pipe() {
        for (HANDLE end : {read, write}) {
            if (end != nullptr) {
                CloseHandle(end);
            }
        }
    }
};

// Our end as a C runtime descriptor, which then owns the handle.
int Descriptor(HANDLE& end) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(end), _O_BINARY);
    if (fd >= 0) {
        end = nullptr;
    }
    return fd;
}

// Starts the child with exactly its standard handles inherited (our
// standard error as its own, where we have one), so that a process that
// another thread creates at the same moment gets none of its pipe ends and
// the child gets nothing else of this process.
HANDLE CreateWithOnly(std::wstring& commandLine, HANDLE input, HANDLE output) {
    std::vector<HANDLE> inherited{input, output};
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE &&
        SetHandleInformation(error, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        inherited.push_back(error);
    } else {
        error = nullptr;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (size == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return nullptr;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION created{};
    const bool launched =
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr) &&
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                       &startup.StartupInfo, &created);
    DeleteProcThreadAttributeList(attributes);
    if (!launched) {
        return nullptr;
    }
    CloseHandle(created.hThread);
    return created.hProcess;
}

}  // namespace

SpawnedChild::SpawnedChild(const std::vector<std::string>& arguments, int extraFd) {
    Pipe toChild;
    Pipe fromChild;
    if (extraFd != -1 || arguments.empty() || !toChild.Make() || !fromChild.Make()) {
        return;
    }
    std::wstring commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) {
            commandLine += L' ';
        }
        AppendQuoted(commandLine, Wide(argument));
    }
    HANDLE child = CreateWithOnly(commandLine, toChild.read, fromChild.write);
    if (child == nullptr) {
        return;
    }
    process = reinterpret_cast<intptr_t>(child);
    input = Descriptor(toChild.write);
    output = Descriptor(fromChild.read);
    // The child's ends close with `toChild` and `fromChild`, so that its
    // exit alone ends what we read.
}

SpawnedChild::SpawnedChild(const std::vector<std::string>&, int, int, int) {}

int SpawnedChild::Wait() {
    if (process == 0) {
        return -1;
    }
    HANDLE child = reinterpret_cast<HANDLE>(process);
    process = 0;
    DWORD code = 0;
    const bool known =
        WaitForSingleObject(child, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(child, &code);
    CloseHandle(child);
    return known ? static_cast<int>(code) : -1;
}

std::string ProgramPath(const std::string& name) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (size == 0) {
            return name + ".exe";
        }
        if (size < self.size()) {
            self.resize(size);
            break;
        }
        self.resize(self.size() * 2);
    }
    return Utf8(self.substr(0, self.find_last_of(L"\\/") + 1)) + name + ".exe";
}

}  // namespace mirel_rdp::bench
