#include <io.h>
#include <windows.h>

#include "pipe_io.h"

namespace mirel_rdp::bench {
namespace {

HANDLE SystemHandle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// ReadFile and WriteFile take 32-bit counts.
DWORD Chunk(size_t size) {
    constexpr size_t Most = size_t{1} << 30;
    return static_cast<DWORD>(size < Most ? size : Most);
}

}  // namespace

long ReadSome(int fd, void* buffer, size_t size) {
    DWORD got = 0;
    if (ReadFile(SystemHandle(fd), buffer, Chunk(size), &got, nullptr)) {
        return static_cast<long>(got);
    }
    // The end of a pipe: every writer has closed its end.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

long WriteSome(int fd, const void* bytes, size_t size) {
    DWORD put = 0;
    if (WriteFile(SystemHandle(fd), bytes, Chunk(size), &put, nullptr)) {
        return static_cast<long>(put);
    }
    return -1;
}

void CloseDescriptor(int& fd) {
    if (fd >= 0) {
        _close(fd);
        fd = -1;
    }
}

// Windows raises no signal for a pipe without a reader: the write fails with
// ERROR_NO_DATA, which WriteSome answers as -1 already.
void KeepRunningOnBrokenPipes() {}

}  // namespace mirel_rdp::bench
