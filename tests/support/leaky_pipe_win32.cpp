#include <windows.h>

#include "support/leaky_pipe.h"

namespace mirel_rdp::test_support {

namespace {

HANDLE AsHandle(long long value) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}

}  // namespace

// Only the write end is inheritable, which is all a child would need to keep
// the pipe open.
LeakyPipe::LeakyPipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &inheritable, 0)) {
        return;
    }
    readEnd = reinterpret_cast<intptr_t>(readHandle);
    writeEnd = reinterpret_cast<intptr_t>(writeHandle);
    made = SetHandleInformation(readHandle, HANDLE_FLAG_INHERIT, 0) != FALSE;
}

LeakyPipe::~LeakyPipe() {
    CloseWriteEnd();
    if (readEnd != -1) {
        CloseHandle(AsHandle(readEnd));
    }
}

void LeakyPipe::CloseWriteEnd() {
    if (writeEnd != -1) {
        CloseHandle(AsHandle(writeEnd));
        writeEnd = -1;
    }
}

// A pipe without writers answers the peek with ERROR_BROKEN_PIPE.
bool LeakyPipe::WriteEndOpen() const {
    DWORD available = 0;
    if (PeekNamedPipe(AsHandle(readEnd), nullptr, 0, nullptr, &available, nullptr)) {
        return true;
    }
    return GetLastError() != ERROR_BROKEN_PIPE;
}

}  // namespace mirel_rdp::test_support
