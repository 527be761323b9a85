/*
 * Classifies folder entries and reads regular files through POSIX calls. InspectEntry looks at a
 * path without opening it, while LocalFile::Open checks again on the opened descriptor, because
 * the entry can change in between. Read needs a successful Open first, and the destructor closes
 * the descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "local_file.h"

namespace sample_server {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

}  // namespace

EntryInfo InspectEntry(const std::filesystem::path& path) {
    struct stat info {};
    // lstat describes a symbolic link itself, where stat would describe its target.
    if (::lstat(path.c_str(), &info) != 0) {
        return {EntryKind::Unreadable, 0, Reason(errno)};
    }
    if (S_ISLNK(info.st_mode)) {
        return {EntryKind::Link, 0, {}};
    }
    if (S_ISDIR(info.st_mode)) {
        return {EntryKind::Folder, 0, {}};
    }
    if (S_ISREG(info.st_mode)) {
        return {EntryKind::RegularFile, static_cast<uint64_t>(info.st_size), {}};
    }
    return {EntryKind::Other, 0, {}};
}

LocalFile::~LocalFile() {
    // 0 is a valid descriptor; only the initial -1 means that nothing was opened.
    if (handle >= 0) {
        ::close(static_cast<int>(handle));
    }
}

bool LocalFile::Open(const std::filesystem::path& path, std::string& why) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer before fstat could tell what it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, open fails with ELOOP when the last part of the path is a symbolic
        // link.
        why = errno == ELOOP ? "it is a link" : Reason(errno);
        return false;
    }
    struct stat info {};
    // Asks about the descriptor, not the path, so the file checked is the very one that will be
    // read.
    const bool isStat = ::fstat(fd, &info) == 0;
    if (!isStat || !S_ISREG(info.st_mode)) {
        // errno is read before close, which could change it.
        why = isStat ? "it is not a regular file" : Reason(errno);
        ::close(fd);
        return false;
    }
    // Reads of a regular file never wait anyway; the flag goes for clarity.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle = fd;
    return true;
}

// One read may give fewer bytes than size, so callers repeat until got is 0. On failure got is
// left unchanged.
bool LocalFile::Read(uint8_t* into, size_t size, size_t& got, std::string& why) {
    ssize_t result;
    do {
        result = ::read(static_cast<int>(handle), into, size);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        why = Reason(errno);
        return false;
    }
    got = static_cast<size_t>(result);
    return true;
}

}  // namespace sample_server
