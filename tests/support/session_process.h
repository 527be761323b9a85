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

// What stands for the session's display.
enum class SessionSocket {
    OwnedByTheUser,  // the session
    OwnedByRoot,     // a display server of root's: no one's session
    None,
};

// A stand-in for the desktop session of the account "nobody", where only
// root can make one and no logind decides the session: a display socket in
// a folder of this object's own, at which the launcher looks while the
// object lives, and processes of that user that run until it goes.
class TestSession {
public:
    // Null, with the reason in whyNot, where this platform or this run cannot
    // make one.
    static std::unique_ptr<TestSession> Start(SessionSocket socket, std::string& whyNot);
    virtual ~TestSession() = default;

    // The DISPLAY value that names the socket, one of this session's own:
    // any process of the user that names it counts as the session's.
    virtual std::string Display() const = 0;
    // A DISPLAY value that no session of the tests has a socket for.
    virtual std::string UnusedDisplay() const = 0;
    // Runs `program` as the session's user with exactly `environment`;
    // returns once it answers on its pipes. False when it could not start.
    virtual bool StartProcess(const std::string& program, const std::vector<std::string>& environment,
                              const SessionIds& ids) = 0;

    // The account as the system's database has it.
    virtual unsigned Uid() const = 0;
    virtual unsigned Gid() const = 0;
    virtual std::vector<unsigned> AccountGroups() const = 0;
    virtual std::string Home() const = 0;
    virtual std::string Shell() const = 0;
    virtual std::string Name() const = 0;
};

}  // namespace mirel_rdp::test_support
