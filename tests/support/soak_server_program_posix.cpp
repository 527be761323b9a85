/*
 * Writes whole buffers straight to the standard output descriptor, with no stdio buffering in
 * between.
 */
#include <unistd.h>

#include "platform/retry_on_eintr_posix.h"
#include "soak_server_stdio.h"

// POSIX streams are binary already.
void MakeStandardInputBinary() {}

bool WriteStandardOutput(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t wrote =
            mirel_rdp::platform::RetryOnEintr([&] { return write(STDOUT_FILENO, bytes, size); });
        if (wrote <= 0) {
            return false;
        }
        // One write may take only part: 100 bytes with 60 written leaves 40.
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}
