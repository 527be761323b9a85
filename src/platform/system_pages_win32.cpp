#include <windows.h>

#include "platform/system_pages.h"

namespace mirel_rdp::platform {

void* MapSystemPages(size_t bytes, unsigned long& error) noexcept {
    void* pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) {
        error = GetLastError();
    }
    return pages;
}

// A release takes the whole region that VirtualAlloc reserved, so its size
// is not passed.
void UnmapSystemPages(void* pages, size_t /*bytes*/) noexcept {
    VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace mirel_rdp::platform
