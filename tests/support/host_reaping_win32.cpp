#include <windows.h>

#include "support/host_reaping.h"

namespace mirel_rdp::test_support {

// A Windows process has no SIGCHLD: its children are never reaped for it.
bool HostCanReapChildren() {
    return false;
}

bool ReapChildrenAsAHostDoes(HostReaping) {
    return false;
}

// An empty pipe whose writers have all gone peeks as broken.
bool PipeStillHasAWriter(platform::PipeHandle readEnd) {
    DWORD available = 0;
    return PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) != 0;
}

void WaitForPipeWritersToGo(platform::PipeHandle readEnd) {
    char dropped[256];
    DWORD got = 0;
    while (ReadFile(readEnd, dropped, sizeof dropped, &got, nullptr) != 0) {
    }
}

}  // namespace mirel_rdp::test_support
