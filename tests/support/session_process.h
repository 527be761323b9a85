#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mirel_rdp::test_support {

// Whether an asUser launch would find an interactive session now: the
// desktop's explorer.exe on Windows, a graphical session on POSIX.
bool InteractiveSessionPresent();

// The process id behind a process handle that ExcuteEx made.
unsigned ProcessIdOf(platform::ProcessHandle process);

// The ids of the processes named explorer.exe, in snapshot order; empty
// where the platform has no such thing.
std::vector<unsigned> ExplorerProcessIds();

// The ids a session process runs with; zero fields take the session user's.
struct SessionIds {
    unsigned realUid = 0;
    unsigned effectiveUid = 0;
    unsigned realGid = 0;
    unsigned effectiveGid = 0;
    std::vector<unsigned> groups;
};

// What logind says of seat0 while a test session lives.
enum class SeatState {
    UserSession,      // the session of the account nobody is active
    NoSeat,           // logind knows no seat0, as where logind does not run
    NoActiveSession,  // seat0 has no active session
    LoginScreen,      // the active session is the greeter's
};

// A stand-in for the desktop session of the account "nobody", where only
// root can make one: its LaunchAsUser is an asUser launch that asks it,
// instead of logind, which session is active and which processes are in it,
// and sees the account as the database has it, but with `home` (where given)
// as its home. Its processes of that user run until it goes.
class TestSession {
public:
    // Null, with the reason in whyNot, where this platform or this run cannot
    // make one.
    static std::unique_ptr<TestSession> Start(SeatState seat, const std::string& home, std::string& whyNot);
    virtual ~TestSession() = default;

    // A DISPLAY value for the session's processes.
    virtual std::string Display() const = 0;
    // Runs `program` as the session's user with exactly `environment`, in
    // the session or, with `inSession` false, in another session of logind's;
    // returns once it answers on its pipes. False when it could not start.
    virtual bool StartProcess(const std::string& program, const std::vector<std::string>& environment,
                              const SessionIds& ids, bool inSession = true) = 0;

    // The platform's asUser launch in this session: the launched server, or
    // empty with the launch's reason in `reason`.
    virtual std::shared_ptr<platform::ProcessHandleSet> LaunchAsUser(const std::string& commandLine,
                                                                     std::string& reason) = 0;

    // The account as the launcher sees it.
    virtual unsigned Uid() const = 0;
    virtual unsigned Gid() const = 0;
    virtual std::vector<unsigned> AccountGroups() const = 0;
    virtual std::string Home() const = 0;
    virtual std::string Shell() const = 0;
    virtual std::string Name() const = 0;
};

}  // namespace mirel_rdp::test_support
