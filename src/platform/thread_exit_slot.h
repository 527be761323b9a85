#pragma once

#include <cstdint>

namespace mirel_rdp::platform {

// A value that each thread keeps for itself and that is handed to `cleanup`
// when the thread ends, the main thread at the process's exit included. A
// thread_local object's destructor would do the same, but with the Windows
// toolchain's emulated thread storage it runs after that storage is freed:
// there the values live in the system's fiber storage, whose callback gets
// the value itself; on POSIX native thread storage is sound.
class ThreadExitSlot {
public:
    using Cleanup = void (*)(void* value);

    explicit ThreadExitSlot(Cleanup cleanup);
    ~ThreadExitSlot();
    ThreadExitSlot(const ThreadExitSlot&) = delete;
    ThreadExitSlot& operator=(const ThreadExitSlot&) = delete;

    // The calling thread's value; null until it sets one.
    void* Get() const;
    // Keeps `value` for the calling thread, which must have none yet; false
    // (nothing kept, the value stays the caller's) when the system has no
    // room for it.
    bool Set(void* value);

private:
    const Cleanup cleanup;
    // Windows: the fiber storage index and whether there is one; unused on
    // POSIX.
    uint64_t index = 0;
    bool made = false;
};

}  // namespace mirel_rdp::platform
