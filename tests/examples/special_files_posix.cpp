/*
 * Makes links through std::filesystem and FIFOs through mkfifo, and returns the system's error
 * text on failure. An entry already at the path is such a failure, so callers must remove it
 * first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "special_files.h"

namespace mirel_rdp::test_support {

std::string MakeFileLink(const std::string& target, const std::string& link) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return error ? error.message() : std::string();
}

std::string MakeFolderLink(const std::string& target, const std::string& link) {
    std::error_code error;
    std::filesystem::create_directory_symlink(target, link, error);
    return error ? error.message() : std::string();
}

std::string MakeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0 ? std::string() : std::strerror(errno);
}

void ReleaseFifoReaders(const std::string& path) {
    // Without O_NONBLOCK this open would itself wait for a reader; with it, a FIFO that nobody is
    // reading fails at once with ENXIO.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace mirel_rdp::test_support
