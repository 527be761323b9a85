/*
 * Waits for a lock to go by taking it and giving it back.
 */
#include <windows.h>

#include "support/file_lock.h"

namespace mirel_rdp::test_support {

void WaitUntilFileUnlocked(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this blocks until granted. It covers only the byte at
    // offset 0, so only locks that include that byte are waited for.
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        UnlockFileEx(file, 0, 1, 0, &whole);
    }
    CloseHandle(file);
}

}  // namespace mirel_rdp::test_support
