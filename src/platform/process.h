#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirel_rdp::platform {

// The handles of a server process, typed as each platform's own calls take
// them: HANDLEs on Windows; on POSIX a pipe is its file descriptor and the
// process the object that owns its pid.
// A job is a Windows job object; a POSIX launch makes none.
#ifdef _WIN32
using PipeHandle = void*;
using ProcessHandle = void*;
using JobHandle = void*;
inline constexpr PipeHandle NoPipe = nullptr;
#else
class ChildProcess;
using PipeHandle = int;
using ProcessHandle = ChildProcess*;
using JobHandle = std::nullptr_t;
inline constexpr PipeHandle NoPipe = -1;
#endif

// Close a handle that Launch made; none (NoPipe, null) is ignored.
void ClosePipe(PipeHandle pipe);
void CloseProcess(ProcessHandle process);
void CloseJob(JobHandle job);

// What ReadServerOutput keeps between its reads: how it learns that the
// server process has ended, and what was left in the pipe then. Each platform
// defines it; the deleter stops the watch and is defined with it.
struct ServerOutputWatch;
struct ServerOutputWatchDeleter {
    void operator()(ServerOutputWatch* watch) const;
};
// What WriteServerInput keeps between its writes (server_input.h); the
// deleter ends a write in flight before the bytes it holds may go.
struct ServerInputWrites;
struct ServerInputWritesDeleter {
    void operator()(ServerInputWrites* writes) const;
};

// The handles of one running server process. The last reference's release
// closes writePipe, so that the server sees the end of its input, waits for
// the process to end, without a time limit, then closes readPipe, the job
// and process, in that order. While the process is exiting it does not wait
// (ProcessIsExiting in process_exit.h).
class ProcessHandleSet {
public:
    ProcessHandleSet() = default;
    ProcessHandleSet(const ProcessHandleSet&) = delete;
    ProcessHandleSet& operator=(const ProcessHandleSet&) = delete;
    ~ProcessHandleSet();

    // Ends the server process's input; it sees end of file. A write in
    // flight is ended first.
    void CloseWritePipe();
    // Makes the server process's pending and later writes fail.
    void CloseReadPipe();

    ProcessHandle process = nullptr;
    // The client's read end of the server's standard output; not inheritable.
    PipeHandle readPipe = NoPipe;
    // The client's write end of the server's standard input; not inheritable.
    PipeHandle writePipe = NoPipe;
    // Made by the first ReadServerOutput, used by the reader thread alone;
    // let go by the releasing thread once the process has ended.
    std::unique_ptr<ServerOutputWatch, ServerOutputWatchDeleter> outputWatch;
    // A plain Windows launch's job, set by the launcher: closing it ends the
    // processes that the server started, if they are still there.
    JobHandle job = nullptr;
    // Made by the first WriteServerInput, used by one writing thread at a
    // time (the caller serialises them).
    std::unique_ptr<ServerInputWrites, ServerInputWritesDeleter> inputWrites;
};

// Waits, without a time limit, for the process behind a handle that
// Launch made to end; null is ignored.
void WaitForProcessEnd(ProcessHandle process);

// Launches the server process named by the first item of the UTF-8 command
// line, with its standard input and output on two new pipes and no standard
// error. asUser: in the interactive user's session, with that user's identity
// and environment. Writes no log line.
//
// Windows: CreateProcessW, or CreateProcessAsUserW with the token of the
// first "explorer.exe" that runs the system's shell image in the active
// console session; none: the launch fails. A handle cannot be inherited
// across sessions, and a service runs in session 0: so the asUser launch
// starts the session stub, mrdp-session-stub.exe, which a host must ship
// beside the DLL (missing: the launch fails), as the user with nothing
// inherited; the stub opens two named pipes that the launch made for it and
// starts the server with them in its own session
// (session/session_stub_win32.h). The set's process is then the stub,
// which ends the server when it ends and exits with the server's code. POSIX: the command line is split
// into arguments by the rules of the Microsoft C runtime and the program
// looked up on PATH; the interactive user is the user of logind's active
// session on seat0 (without logind there is none), started in the account's home folder
// (the root where it cannot be entered), with the account's real ids and groups, and an environment of the
// account's HOME, USER, LOGNAME, SHELL and a standard PATH plus the display
// and session variables of a plain process of that session; none: the launch
// fails.
//
// On failure answers empty and leaves in `reason` the step that failed and
// the system's text, "step: text" (StepFailed in system_error_text.h), or a
// plain statement where no system call failed. May throw std::bad_alloc; ExcuteEx (host/launch.h) turns
// that into a failed launch.
std::shared_ptr<ProcessHandleSet> Launch(const char* commandLine, bool asUser, std::string& reason);

// The reason of an asUser launch that finds nobody at the console: no system
// call failed, so there is no error number to give.
inline constexpr char NoInteractiveUser[] = "no interactive user session";

// Reads up to `size` bytes of what the server process has written to readPipe,
// waiting while it runs and has written nothing. Once the process itself has
// ended, answers only what the pipe held at that moment, without waiting, and
// then false: a child of the server that keeps its output open cannot hold
// the reader. False also when the read fails or every writer has gone.
// Called by one thread at a time, the same thread every time.
bool ReadServerOutput(ProcessHandleSet& set, void* buffer, uint32_t size, uint32_t& received);
// The same without waiting: up to `size` of what the pipe holds now, and
// true with nothing received when it holds nothing. False at the end.
bool ReadServerOutputNoWait(ProcessHandleSet& set, void* buffer, uint32_t size, uint32_t& received);

}  // namespace mirel_rdp::platform
