#pragma once

#include <windows.h>

#include <cstdint>

namespace mirel_rdp::platform::session_stub {

// What an asUser launch and the session stub (stub/session_stub_win32.cpp)
// agree on. A service in session 0 cannot hand pipe ends to a process of the
// user's session by inheritance: handles are inherited only within a session.
// So the library starts the stub there, inheriting nothing, with the names of
// two pipes that it made; the stub opens them and starts the server with
// them, which is inheritance within one session.
//
//   mrdp-session-stub.exe INPUT-PIPE OUTPUT-PIPE SERVER-COMMAND-LINE
//
// The server command line is everything after the second name and one
// space, passed on unchanged. The stub opens the output pipe first and the
// input pipe second, so that once the library sees the input connected the
// output is connected too. On the input pipe, before any byte of the
// server's input, the stub writes one Report and the library answers Go:
// only then does the server (created suspended, in the stub's job) run.

// What the stub opens the pipes for, and all that the pipes' DACL grants
// the session's user: reading and writing, never FILE_CREATE_PIPE_INSTANCE,
// which is the bit of FILE_APPEND_DATA that FILE_GENERIC_WRITE holds and
// would let the user make server ends of the pipe. The input's write right
// is for the report alone; the server's copy of it may only read.
inline constexpr DWORD InputAccess = FILE_GENERIC_READ | FILE_WRITE_DATA;
inline constexpr DWORD OutputAccess = FILE_GENERIC_WRITE & ~FILE_APPEND_DATA;
inline constexpr DWORD ServerInputAccess = FILE_GENERIC_READ;
static_assert(FILE_APPEND_DATA == FILE_CREATE_PIPE_INSTANCE);

// Looked for beside the library's own module file.
inline constexpr wchar_t FileName[] = L"mrdp-session-stub.exe";

// The steps of the stub that a Report names; Started: the server is ready
// to run.
enum Step : uint32_t {
    Started = 0,
    CreateJobObject,
    SetInformationJobObject,
    DuplicateHandle,
    InitializeProcThreadAttributeList,
    UpdateProcThreadAttribute,
    CreateProcess,
    AssignProcessToJobObject,
    StepCount,
};

// The system calls' names, as a failed launch's reason gives them.
inline const char* StepName(uint32_t step) {
    static const char* const names[StepCount] = {
        "started",
        "CreateJobObjectW",
        "SetInformationJobObject",
        "DuplicateHandle",
        "InitializeProcThreadAttributeList",
        "UpdateProcThreadAttribute",
        "CreateProcessW",
        "AssignProcessToJobObject",
    };
    return step < StepCount ? names[step] : "an unknown step";
}

// Two 32-bit words in the machine's order (the two ends run on one machine):
// the step, and its GetLastError value.
inline constexpr uint32_t ReportSize = 8;

// The library's answer to a Started report.
inline constexpr uint8_t Go = 0x47;

// The stub's exit code when it ends before it could report: its arguments
// were not two pipe names and a command line (ERROR_BAD_ARGUMENTS), or a
// pipe did not open (that call's GetLastError value).
inline constexpr uint32_t BadArguments = 160;

}  // namespace mirel_rdp::platform::session_stub
