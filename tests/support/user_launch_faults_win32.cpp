/*
 * Replaces single steps of the asUser launch to make them fail, or watches its process creation.
 * The steps in use form one table shared by the process. An injected fault first puts in a
 * counting creation, then lets the chosen fault change its own step; a recorder puts in a creation
 * that notes its input before passing it on. Both destructors put the system's table back, so
 * these objects must not overlap, and each has to outlive the launches it watches. The counter,
 * the recorded values and the taken pipe are shared state as well.
 */
#include <userenv.h>
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/process.h"
#include "platform/session/user_launch_steps_win32.h"
#include "platform/system_error_text.h"
#include "support/user_launch_faults.h"

namespace mirel_rdp::test_support {

namespace {

using platform::UserLaunchSteps;

// The launching worker thread and the test thread.
std::atomic<int> creations{0};
// Written by the launching thread inside the creation, read by the test
// thread after the launch has returned.
std::mutex recordLock;
std::wstring recordedDirectory;  // under recordLock
std::wstring recordedProfile;    // under recordLock
bool recordedPrimary = false;    // under recordLock

// Works by length, not up to a terminator: the first call measures, the second fills. An empty
// text measures 0 and gives an empty string.
std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

// Fails as a Win32 call does, with FALSE as the result and the reason in the calling thread's last
// error.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HANDLE NoShell() {
    return nullptr;
}
BOOL WINAPI FailOpenToken(HANDLE, DWORD, PHANDLE) {
    return Fail(ERROR_ACCESS_DENIED);
}
BOOL WINAPI FailDuplicate(HANDLE, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE,
                          PHANDLE) {
    return Fail(ERROR_NO_TOKEN);
}
// This step and the session user steps below return their error code directly, so they leave the
// last error alone.
DWORD FailTokenUser(HANDLE, std::vector<uint8_t>&) {
    return ERROR_INVALID_OWNER;
}
DWORD FailSessionUser(DWORD, std::vector<uint8_t>&) {
    return ERROR_NO_SUCH_LOGON_SESSION;
}
DWORD FailSessionUserWithoutPrivilege(DWORD, std::vector<uint8_t>&) {
    return ERROR_PRIVILEGE_NOT_HELD;
}
// LocalService: an account that is nobody's desktop session.
DWORD AnotherSessionUser(DWORD, std::vector<uint8_t>& sid) {
    // Starts with room for the largest SID. CreateWellKnownSid writes the real length to `size`,
    // and the buffer is then cut to it, so no padding is left behind the SID.
    sid.assign(SECURITY_MAX_SID_SIZE, 0);
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(WinLocalServiceSid, nullptr, sid.data(), &size)) {
        return GetLastError();
    }
    sid.resize(size);
    return ERROR_SUCCESS;
}
BOOL WINAPI FailEnvironment(LPVOID*, HANDLE, BOOL) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
}
BOOL WINAPI FailProfile(HANDLE, LPWSTR, LPDWORD) {
    return Fail(ERROR_PATH_NOT_FOUND);
}
// Counts the attempt before failing it, since the launch did reach the process creation.
BOOL WINAPI FailCreationWithoutPrivilege(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                         LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                         LPPROCESS_INFORMATION) {
    ++creations;
    return Fail(ERROR_PRIVILEGE_NOT_HELD);
}
BOOL WINAPI FailCreation(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                         LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    ++creations;
    return Fail(ERROR_BAD_EXE_FORMAT);
}
BOOL WINAPI CountedCreation(HANDLE token, LPCWSTR application, LPWSTR commandLine,
                            LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                            BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR directory,
                            LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
    ++creations;
    // Calls the system's table, not the one in use: the latter holds this function, or one that
    // ends here, and would call itself without end.
    return platform::SystemUserLaunchSteps().createProcessAsUser(
        token, application, commandLine, processAttributes, threadAttributes, inherit, flags, environment,
        directory, startup, created);
}
BOOL WINAPI RecordedCreation(HANDLE token, LPCWSTR application, LPWSTR commandLine,
                             LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                             BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR directory,
                             LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
    {
        // Held only while the values are noted; the block ends before the process is created.
        std::lock_guard<std::mutex> guard(recordLock);
        // A null directory is recorded as an empty string, and so is a profile folder that the
        // system does not give.
        recordedDirectory = directory != nullptr ? directory : L"";
        wchar_t profile[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        recordedProfile = GetUserProfileDirectoryW(token, profile, &size) ? profile : L"";
        TOKEN_TYPE type = TokenImpersonation;
        DWORD returned = 0;
        recordedPrimary =
            GetTokenInformation(token, TokenType, &type, sizeof type, &returned) && type == TokenPrimary;
    }
    return CountedCreation(token, application, commandLine, processAttributes, threadAttributes, inherit,
                           flags, environment, directory, startup, created);
}

// A session stub that cannot be found.
std::wstring NoStub() {
    // The expected reason of MissingSessionStub repeats this path word for word, so the two must
    // change together.
    return L"C:\\mrdp-no-such-folder\\mrdp-session-stub.exe";
}
HANDLE WINAPI FailPipe(LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES) {
    // CreateNamedPipeW reports failure as INVALID_HANDLE_VALUE, so Fail, which returns FALSE, does
    // not fit here.
    SetLastError(ERROR_PIPE_BUSY);
    return INVALID_HANDLE_VALUE;
}
BOOL WINAPI FailConnect(HANDLE, LPOVERLAPPED) {
    return Fail(ERROR_BAD_PIPE);
}
BOOL WINAPI FailClientId(HANDLE, PULONG) {
    return Fail(ERROR_INVALID_HANDLE);
}
// What the pipe's client would say if it were this process, not the stub.
BOOL WINAPI ClientIsThisProcess(HANDLE, PULONG id) {
    *id = GetCurrentProcessId();
    return TRUE;
}
// The stub started without its arguments: it ends before it opens a pipe.
BOOL WINAPI CreationWithoutArguments(HANDLE token, LPCWSTR application, LPWSTR,
                                     LPSECURITY_ATTRIBUTES processAttributes,
                                     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                                     LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                     LPPROCESS_INFORMATION created) {
    // The quotes keep a path with spaces in one piece. The text is a local, writable string
    // because the system may change the command line in place.
    std::wstring bare = L"\"" + std::wstring(application) + L"\"";
    return CountedCreation(token, application, bare.data(), processAttributes, threadAttributes, inherit,
                           flags, environment, directory, startup, created);
}

// A stub that never runs, so never opens its pipes: the launch gives up at
// its limit, shortened here from a minute, and ends the stub.
BOOL WINAPI SuspendedCreation(HANDLE token, LPCWSTR application, LPWSTR commandLine,
                              LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                              BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR directory,
                              LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
    // Adds to the launch's own flags instead of replacing them. The stub's first thread stays
    // suspended unless something resumes it.
    return CountedCreation(token, application, commandLine, processAttributes, threadAttributes, inherit,
                           flags | CREATE_SUSPENDED, environment, directory, startup, created);
}
void StubThatNeverStarts(UserLaunchSteps& steps) {
    steps.createProcessAsUser = SuspendedCreation;
    // These 1000 ms are the "1 s" in the expected reason.
    steps.stubStartLimitMs = 1000;
}

// A pipe made before the launch under the name that the launch then picks,
// as a process that guessed the name would: the launch must not take an
// instance of it. Made by the test thread, closed when the fault goes.
HANDLE takenPipe = nullptr;
// The process id keeps test programs that run side by side apart, and the role separates the pipes
// of one launch. In process 1234 the role `output` gives a name ending in mrdp-taken-1234-output.
std::wstring TakenName(const wchar_t* role) {
    return L"\\\\.\\pipe\\mrdp-taken-" + std::to_wstring(GetCurrentProcessId()) + L"-" + role;
}
void TakeThePipeNames(UserLaunchSteps& steps) {
    steps.newPipeName = TakenName;
    // Only the output pipe is made in advance. The handle has to stay open during the launch,
    // because a pipe name exists only as long as an instance of it does.
    takenPipe = CreateNamedPipeW(TakenName(L"output").c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

// Builds an expected reason with the platform's own function, so the system's error text, which
// depends on the language of Windows, is not spelled out here.
std::string Text(const char* step, DWORD error) {
    return platform::StepFailed(step, error);
}

// `inject` gets the table in use and changes only what its fault needs.
struct Fault {
    const char* step;
    void (*inject)(UserLaunchSteps&);
    std::string reason;
    bool triesCreation = false;
};

// The rows follow the launch: those up to PipeNameTakenFirst fail before the process creation, and
// those from CreateProcessAsUserWithoutPrivilege on set triesCreation. The lambdas capture
// nothing, which lets them convert to the plain function pointer in Fault. Each reason is the
// whole text, so a change of wording or of an error code above must be made here too.
std::vector<Fault> Faults() {
    return {
        {"NoDesktopShell", [](UserLaunchSteps& s) { s.openDesktopShell = NoShell; },
         platform::NoInteractiveUser},
        {"OpenProcessToken", [](UserLaunchSteps& s) { s.openProcessToken = FailOpenToken; },
         Text("OpenProcessToken", ERROR_ACCESS_DENIED)},
        {"DuplicateTokenEx", [](UserLaunchSteps& s) { s.duplicateTokenEx = FailDuplicate; },
         Text("DuplicateTokenEx", ERROR_NO_TOKEN)},
        {"TokenUser", [](UserLaunchSteps& s) { s.tokenUser = FailTokenUser; },
         Text("GetTokenInformation", ERROR_INVALID_OWNER)},
        {"SessionUser", [](UserLaunchSteps& s) { s.sessionUser = FailSessionUser; },
         Text("WTSQueryUserToken", ERROR_NO_SUCH_LOGON_SESSION)},
        {"SessionUserWithoutPrivilege",
         [](UserLaunchSteps& s) { s.sessionUser = FailSessionUserWithoutPrivilege; },
         "asUser needs a service running as LocalSystem: " +
             platform::SystemErrorText(ERROR_PRIVILEGE_NOT_HELD)},
        {"SessionOfAnotherUser", [](UserLaunchSteps& s) { s.sessionUser = AnotherSessionUser; },
         "the desktop shell does not run as the user logged on to its session"},
        {"CreateEnvironmentBlock", [](UserLaunchSteps& s) { s.createEnvironmentBlock = FailEnvironment; },
         Text("CreateEnvironmentBlock", ERROR_NOT_ENOUGH_MEMORY)},
        {"GetUserProfileDirectory", [](UserLaunchSteps& s) { s.getUserProfileDirectory = FailProfile; },
         Text("GetUserProfileDirectoryW", ERROR_PATH_NOT_FOUND)},
        {"MissingSessionStub", [](UserLaunchSteps& s) { s.sessionStubPath = NoStub; },
         "the session stub is missing: C:\\mrdp-no-such-folder\\mrdp-session-stub.exe (asUser needs "
         "mrdp-session-stub.exe beside the library)"},
        {"CreateNamedPipe", [](UserLaunchSteps& s) { s.createNamedPipe = FailPipe; },
         Text("CreateNamedPipeW", ERROR_PIPE_BUSY)},
        {"PipeNameTakenFirst", TakeThePipeNames, Text("CreateNamedPipeW", ERROR_ACCESS_DENIED)},
        {"CreateProcessAsUserWithoutPrivilege",
         [](UserLaunchSteps& s) { s.createProcessAsUser = FailCreationWithoutPrivilege; },
         "asUser needs a service running as LocalSystem: " +
             platform::SystemErrorText(ERROR_PRIVILEGE_NOT_HELD),
         true},
        {"CreateProcessAsUser", [](UserLaunchSteps& s) { s.createProcessAsUser = FailCreation; },
         Text("CreateProcessAsUserW", ERROR_BAD_EXE_FORMAT), true},
        {"StubEndsBeforeItOpensThePipes",
         [](UserLaunchSteps& s) { s.createProcessAsUser = CreationWithoutArguments; },
         "the session stub ended before it opened its pipes (exit code 160)", true},
        {"StubNeverOpensThePipes", StubThatNeverStarts,
         "the session stub has not opened its pipes within 1 s", true},
        {"ConnectNamedPipe", [](UserLaunchSteps& s) { s.connectNamedPipe = FailConnect; },
         Text("ConnectNamedPipe", ERROR_BAD_PIPE), true},
        {"GetNamedPipeClientProcessId",
         [](UserLaunchSteps& s) { s.getNamedPipeClientProcessId = FailClientId; },
         Text("GetNamedPipeClientProcessId", ERROR_INVALID_HANDLE), true},
        {"PipeClientIsNotTheStub",
         [](UserLaunchSteps& s) { s.getNamedPipeClientProcessId = ClientIsThisProcess; },
         "a pipe of the session stub was opened by another process", true},
    };
}

}  // namespace

std::vector<UserLaunchFault> UserLaunchFaults() {
    std::vector<UserLaunchFault> faults;
    // Hands out the name, the reason and the flag; the injecting function stays private to this
    // code.
    for (const Fault& fault : Faults()) {
        faults.push_back({fault.step, fault.reason, fault.triesCreation});
    }
    return faults;
}

InjectedUserLaunchFault::InjectedUserLaunchFault(const std::string& step) {
    creations = 0;
    UserLaunchSteps& steps = platform::UserLaunchStepsInUse();
    // Goes in before the fault, so that creations are counted whichever step fails. A fault that
    // replaces the creation overwrites this one, and its function has to count for itself,
    // directly or through CountedCreation.
    steps.createProcessAsUser = CountedCreation;
    for (const Fault& fault : Faults()) {
        // Compares the text, as `step` is a std::string. A name that matches no row injects
        // nothing, and launches are then merely counted.
        if (step == fault.step) {
            fault.inject(steps);
        }
    }
}

InjectedUserLaunchFault::~InjectedUserLaunchFault() {
    // Copies the whole table back, which undoes the failing step, the counting creation and a
    // shortened stub limit together.
    platform::UserLaunchStepsInUse() = platform::SystemUserLaunchSteps();
    // Null means that this fault took no pipe, INVALID_HANDLE_VALUE that making it failed; neither
    // is a handle to close.
    if (takenPipe && takenPipe != INVALID_HANDLE_VALUE) {
        CloseHandle(takenPipe);
    }
    // Cleared so that the next fault does not close the same handle again.
    takenPipe = nullptr;
}

int InjectedUserLaunchFault::Creations() const {
    return creations;
}

RecordedUserLaunch::RecordedUserLaunch() {
    creations = 0;
    // RecordedCreation ends in CountedCreation, so a recorded launch is counted too and really
    // creates its process.
    platform::UserLaunchStepsInUse().createProcessAsUser = RecordedCreation;
}

RecordedUserLaunch::~RecordedUserLaunch() {
    platform::UserLaunchStepsInUse() = platform::SystemUserLaunchSteps();
}

bool RecordedUserLaunch::Supported() {
    return true;
}

int RecordedUserLaunch::Creations() const {
    return creations;
}

std::string RecordedUserLaunch::CurrentDirectory() const {
    // The conversion makes its copy while the lock is held, so a launching thread cannot change
    // the text halfway.
    std::lock_guard<std::mutex> guard(recordLock);
    return Utf8(recordedDirectory);
}

std::string RecordedUserLaunch::ProfileOfToken() const {
    std::lock_guard<std::mutex> guard(recordLock);
    return Utf8(recordedProfile);
}

bool RecordedUserLaunch::PrimaryToken() const {
    std::lock_guard<std::mutex> guard(recordLock);
    return recordedPrimary;
}

}  // namespace mirel_rdp::test_support
