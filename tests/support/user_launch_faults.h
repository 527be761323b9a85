#pragma once

#include <string>
#include <vector>

namespace mirel_rdp::test_support {

// One step of this platform's asUser launch made to fail where the system
// never would, and the reason that the failed launch must then give.
struct UserLaunchFault {
    std::string step;
    std::string reason;
    // Whether the launch still tries to create the process.
    bool triesCreation = false;
};

// Every fault that this platform's asUser launch can be given; empty where
// its steps cannot be replaced.
std::vector<UserLaunchFault> UserLaunchFaults();

// While it lives, the asUser launches of this process make `step` fail (one
// of the faults above), and count whether the process creation was tried.
class InjectedUserLaunchFault {
public:
    explicit InjectedUserLaunchFault(const std::string& step);
    ~InjectedUserLaunchFault();
    InjectedUserLaunchFault(const InjectedUserLaunchFault&) = delete;
    InjectedUserLaunchFault& operator=(const InjectedUserLaunchFault&) = delete;

    // How often a launch reached the process creation meanwhile.
    int Creations() const;
};

// What the process creation of the asUser launches made while it lives
// was given, where this platform can tell.
class RecordedUserLaunch {
public:
    RecordedUserLaunch();
    ~RecordedUserLaunch();
    RecordedUserLaunch(const RecordedUserLaunch&) = delete;
    RecordedUserLaunch& operator=(const RecordedUserLaunch&) = delete;

    // False where the platform cannot record its launches.
    static bool Supported();
    int Creations() const;
    // The folder the server was started in, and the user's profile folder
    // as the system gives it for the token the server was given.
    std::string CurrentDirectory() const;
    std::string ProfileOfToken() const;
    // Whether that token was a primary token.
    bool PrimaryToken() const;
};

}  // namespace mirel_rdp::test_support
