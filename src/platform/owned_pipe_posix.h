#pragma once

#include <utility>

namespace mirel_rdp::platform {

// Closes its descriptor unless released.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int descriptor) : fd(descriptor) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { Reset(); }

    void Reset(int descriptor = -1);
    int Release() { return std::exchange(fd, -1); }

    int fd = -1;
};

// A pipe for a child to be: both ends close on exec, so that no other child
// of the host inherits them, and lie above 0, 1 and 2, so that placing the
// child's standard descriptors overwrites none. Answers null or the step
// that failed, with errno set.
const char* MakePipe(OwnedFd& readEnd, OwnedFd& writeEnd);

}  // namespace mirel_rdp::platform
