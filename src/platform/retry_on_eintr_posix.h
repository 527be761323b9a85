#pragma once

#include <cerrno>

namespace mirel_rdp::platform {

// Calls `call` again for as long as it fails with EINTR: a signal that the
// host handles must not look to us like a failed read, write, wait or poll.
// For calls that answer -1 on failure and set errno.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace mirel_rdp::platform
