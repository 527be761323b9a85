/*
 * Waits by taking an exclusive flock, which blocks while another open of the file holds any flock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_lock.h"

namespace mirel_rdp::test_support {

void WaitUntilFileUnlocked(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Closing the descriptor also releases the lock.
    close(fd);
}

}  // namespace mirel_rdp::test_support
