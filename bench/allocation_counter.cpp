/*
 * Counts the process's heap allocations by replacing the global allocation functions, in one of
 * two ways chosen at build time. In the first, malloc, calloc and realloc count and pass the call
 * on, and operator new is counted through the malloc it calls; in the second, operator new counts
 * for itself. Frees leave the counter alone, so it tells allocations made, not blocks alive.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialised, so allocations by static constructors that run before main are counted
// too.
std::atomic<uint64_t> allocations{0};

void Count() {
    // Relaxed order is enough for a plain total: no other data is published through it.
    allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#ifdef MIREL_RDP_BENCH_COUNT_MALLOC

constexpr const char* CountedAt = "at malloc, calloc and realloc (zlib's included)";

// The C library's own allocator under its internal names: defining malloc
// here replaces it for the whole process, zlib included, and these carry
// the calls on.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void __libc_free(void* memory);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) {
    Count();
    return __libc_realloc(memory, size);
}

void free(void* memory) {
    __libc_free(memory);
}
}

void* operator new(std::size_t size) {
    // A Count() here would count twice. Size 0 becomes 1 because malloc(0) may return null, which
    // would throw as if memory had run out.
    if (void* memory = malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size ? size : 1);
}

#else

constexpr const char* CountedAt = "at operator new (zlib's allocations not included)";

void* operator new(std::size_t size) {
    Count();
    if (void* memory = std::malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    Count();
    return std::malloc(size ? size : 1);
}

#endif

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace mirel_rdp::bench {

uint64_t AllocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

const char* AllocationsCounted() {
    return CountedAt;
}

}  // namespace mirel_rdp::bench
