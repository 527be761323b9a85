#include <fcntl.h>

#include "support/pipe_access.h"

namespace mirel_rdp::test_support {

bool Inheritable(platform::PipeHandle pipe) {
    const int flags = fcntl(pipe, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// A pipe has no name to open it by; only its descriptors reach it.
bool OnlyOwnUserMayOpen(platform::PipeHandle, std::string& detail) {
    detail.clear();
    return false;
}

}  // namespace mirel_rdp::test_support
