#include <windows.h>
// The kernel32 form of GetProcessMemoryInfo, so that no psapi import is needed.
#define PSAPI_VERSION 2
#include <psapi.h>
#include <tlhelp32.h>

#include "support/process_census.h"

namespace mirel_rdp::test_support {
namespace {

// The process snapshot names each process's parent; Wine fills it in too.
std::optional<std::vector<unsigned>> Children() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const DWORD self = GetCurrentProcessId();
    std::vector<unsigned> children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == self && entry.th32ProcessID != self) {
            children.push_back(entry.th32ProcessID);
        }
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return children;
}

}  // namespace

// Wine reports no handle counts; memory and children are what it gives.
ProcessCensus TakeCensus() {
    ProcessCensus census;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        census.residentBytes = counters.WorkingSetSize;
    }
    census.children = Children();
    return census;
}

size_t RaiseDescriptorLimit(size_t) {
    return 0;
}

}  // namespace mirel_rdp::test_support
