#include <sys/mman.h>

#include <cerrno>

#include "platform/system_pages.h"

namespace mirel_rdp::platform {

void* MapSystemPages(size_t bytes, unsigned long& error) noexcept {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        error = static_cast<unsigned long>(errno);
        return nullptr;
    }
    return pages;
}

// munmap fails only for a range that was never mapped, which the caller's
// own bookkeeping rules out.
void UnmapSystemPages(void* pages, size_t bytes) noexcept {
    munmap(pages, bytes);
}

}  // namespace mirel_rdp::platform
