#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/retry_on_eintr_posix.h"

namespace mirel_rdp::platform {

// Standard error is the debugger output here. A line of the library is at
// most 1024 bytes, below the size that pipes write atomically, so one write
// keeps lines of several threads apart; the loop only finishes a write that a
// signal or a full device cut short.
void WriteDebugText(const char* utf8) noexcept {
    size_t remaining = std::strlen(utf8);
    const char* next = utf8;
    while (remaining > 0) {
        const ssize_t written = RetryOnEintr([&] { return write(STDERR_FILENO, next, remaining); });
        if (written < 0) {
            return;
        }
        next += written;
        remaining -= static_cast<size_t>(written);
    }
}

}  // namespace mirel_rdp::platform
