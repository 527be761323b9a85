#include "support/user_launch_faults.h"

namespace mirel_rdp::test_support {

// The POSIX launch makes its calls directly; its failures are provoked
// through real sessions (AsUserSessionTest).
std::vector<UserLaunchFault> UserLaunchFaults() {
    return {};
}

InjectedUserLaunchFault::InjectedUserLaunchFault(const std::string&) {}
InjectedUserLaunchFault::~InjectedUserLaunchFault() = default;
int InjectedUserLaunchFault::Creations() const {
    return 0;
}

RecordedUserLaunch::RecordedUserLaunch() = default;
RecordedUserLaunch::~RecordedUserLaunch() = default;
bool RecordedUserLaunch::Supported() {
    return false;
}
int RecordedUserLaunch::Creations() const {
    return 0;
}
std::string RecordedUserLaunch::CurrentDirectory() const {
    return {};
}
std::string RecordedUserLaunch::ProfileOfToken() const {
    return {};
}
bool RecordedUserLaunch::PrimaryToken() const {
    return false;
}

}  // namespace mirel_rdp::test_support
