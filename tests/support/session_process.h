#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mirel_rdp::testing {

// Whether an asUser launch would find an interactive session now: a process
// named explorer.exe on Windows, a graphical session process on POSIX.
bool InteractiveSessionPresent();

// A stand-in for a desktop session: `program` run as another user, with the
// given environment (which should name a display), kept running until the
// object goes. It then is the session that an asUser launch takes.
class SessionProcess {
public:
    // Null, with the reason in whyNot, where this platform or this run (no
    // root, another session process first) cannot make one.
    static std::unique_ptr<SessionProcess> Start(const std::string& program,
                                                 const std::vector<std::string>& environment,
                                                 std::string& whyNot);
    virtual ~SessionProcess() = default;

    // The user and group ids it runs under.
    virtual unsigned Uid() const = 0;
    virtual unsigned Gid() const = 0;
    // Its supplementary groups.
    virtual std::vector<unsigned> Groups() const = 0;
};

}  // namespace mirel_rdp::testing
