#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/leaky_pipe.h"

namespace mirel_rdp::test_support {

// Plain pipe(): neither end is close-on-exec, so a child that does not close
// what it does not own keeps both.
LeakyPipe::LeakyPipe() {
    int ends[2];
    if (pipe(ends) != 0) {
        return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    made = fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) == 0;
}

LeakyPipe::~LeakyPipe() {
    CloseWriteEnd();
    if (readEnd >= 0) {
        close(static_cast<int>(readEnd));
    }
}

void LeakyPipe::CloseWriteEnd() {
    if (writeEnd >= 0) {
        close(static_cast<int>(writeEnd));
        writeEnd = -1;
    }
}

// End of file only comes once no writer is left; a writer that is still
// there makes the empty non-blocking read answer EAGAIN.
bool LeakyPipe::WriteEndOpen() const {
    char byte;
    ssize_t got;
    do {
        got = read(static_cast<int>(readEnd), &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got != 0;
}

}  // namespace mirel_rdp::test_support
