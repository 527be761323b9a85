// The session stub of asUser launches (platform/session/session_stub_win32.h
// says why it exists and how it talks to the library). It runs in the
// user's session as the user, started with no inherited handle; it opens the
// two pipes that the library made, starts the server with them in its own
// session, and lives as long as the server does, so that the library can
// take it for the server: ending the stub ends the server (the stub's job),
// and the stub's exit code is the server's.
#include "platform/session/session_stub_win32.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace stub = mirel_rdp::platform::session_stub;

// Suspended until it is in the job and the library has said go, so that
// none of its code runs for a launch that fails.
constexpr DWORD ServerCreationFlags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;

struct Arguments {
    std::wstring inputName;
    std::wstring outputName;
    std::wstring serverCommandLine;
};

const wchar_t* SkipProgramName(const wchar_t* at) {
    if (*at == L'"') {
        at = std::wcschr(at + 1, L'"');
        return at ? at + 1 : nullptr;
    }
    while (*at != L'\0' && *at != L' ' && *at != L'\t') {
        ++at;
    }
    return at;
}

// One word up to the next space; the space itself is passed over.
bool TakeWord(const wchar_t*& at, std::wstring& word) {
    const wchar_t* end = std::wcschr(at, L' ');
    if (end == nullptr || end == at) {
        return false;
    }
    word.assign(at, end);
    at = end + 1;
    return true;
}

bool ReadArguments(Arguments& arguments) {
    const wchar_t* at = SkipProgramName(GetCommandLineW());
    if (at == nullptr) {
        return false;
    }
    while (*at == L' ' || *at == L'\t') {
        ++at;
    }
    if (!TakeWord(at, arguments.inputName) || !TakeWord(at, arguments.outputName) || *at == L'\0') {
        return false;
    }
    arguments.serverCommandLine = at;
    return true;
}

void Report(HANDLE input, uint32_t step, uint32_t error) {
    uint8_t report[stub::ReportSize];
    std::memcpy(report, &step, 4);
    std::memcpy(report + 4, &error, 4);
    DWORD written = 0;
    WriteFile(input, report, sizeof report, &written, nullptr);
}

// Reports the failed step; the stub then ends, and with it its job.
[[noreturn]] void Fail(HANDLE input, uint32_t step) {
    const DWORD error = GetLastError();
    Report(input, step, error);
    ExitProcess(error != 0 ? error : 1);
}

HANDLE OpenPipe(const std::wstring& name, DWORD access) {
    HANDLE pipe =
        CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        ExitProcess(GetLastError());
    }
    return pipe;
}

// Closing the stub's last handle to it ends every process in it.
HANDLE MakeJob(HANDLE input) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        Fail(input, stub::CreateJobObject);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        Fail(input, stub::SetInformationJobObject);
    }
    return job;
}

HANDLE InheritableCopy(HANDLE input, HANDLE from, DWORD access) {
    const HANDLE self = GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!DuplicateHandle(self, from, self, &copy, access, TRUE, 0)) {
        Fail(input, stub::DuplicateHandle);
    }
    return copy;
}

}  // namespace

int main() {
    Arguments arguments;
    if (!ReadArguments(arguments)) {
        return static_cast<int>(stub::BadArguments);
    }
    // The output first: the library takes a connected input to mean that
    // the output is connected as well.
    HANDLE output = OpenPipe(arguments.outputName, stub::OutputAccess);
    HANDLE input = OpenPipe(arguments.inputName, stub::InputAccess);
    HANDLE job = MakeJob(input);

    HANDLE handles[2] = {InheritableCopy(input, input, stub::ServerInputAccess),
                         InheritableCopy(input, output, stub::OutputAccess)};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<uint8_t> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        Fail(input, stub::InitializeProcThreadAttributeList);
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                   nullptr, nullptr)) {
        Fail(input, stub::UpdateProcThreadAttribute);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles[0];
    startup.StartupInfo.hStdOutput = handles[1];
    startup.StartupInfo.hStdError = nullptr;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(nullptr, arguments.serverCommandLine.data(), nullptr, nullptr, TRUE,
                        ServerCreationFlags, nullptr, nullptr, &startup.StartupInfo, &created)) {
        Fail(input, stub::CreateProcess);
    }
    DeleteProcThreadAttributeList(list);
    CloseHandle(handles[0]);
    CloseHandle(handles[1]);
    if (!AssignProcessToJobObject(job, created.hProcess)) {
        Fail(input, stub::AssignProcessToJobObject);
    }

    // The library checks who opened its pipes before it says go; anything
    // else (its end closed, as when the launch failed) leaves the server
    // unstarted, and the stub's end takes it along. The library waits for
    // this read with a bound and ends the stub when it gives up, so this
    // wait needs none.
    Report(input, stub::Started, 0);
    uint8_t go = 0;
    DWORD got = 0;
    if (!ReadFile(input, &go, 1, &got, nullptr) || got != 1 || go != stub::Go) {
        return 1;
    }
    // The server's ends are its own now: the pipes end when it and its
    // children have closed them.
    CloseHandle(input);
    CloseHandle(output);
    if (ResumeThread(created.hThread) == static_cast<DWORD>(-1)) {
        return static_cast<int>(GetLastError());
    }
    CloseHandle(created.hThread);
    // The stub stands for the server as long as it runs: the library waits
    // for the stub's end as it would for the server's.
    WaitForSingleObject(created.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(created.hProcess, &code);
    return static_cast<int>(code);
}
