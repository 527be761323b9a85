#include <windows.h>

#include <new>

#include "platform/thread_exit_slot.h"

namespace mirel_rdp::platform {

namespace {

// What the fiber storage holds: its callback gets only this pointer, so the
// cleanup travels with the value.
struct Kept {
    ThreadExitSlot::Cleanup cleanup;
    void* value;
};

VOID NTAPI RunCleanup(PVOID stored) {
    if (Kept* kept = static_cast<Kept*>(stored)) {
        kept->cleanup(kept->value);
        delete kept;
    }
}

}  // namespace

ThreadExitSlot::ThreadExitSlot(Cleanup cleanup) : cleanup(cleanup) {
    const DWORD slot = FlsAlloc(RunCleanup);
    if (slot != FLS_OUT_OF_INDEXES) {
        index = slot;
        made = true;
    }
}

// Runs the cleanup of every thread's value, as the library is unloaded.
ThreadExitSlot::~ThreadExitSlot() {
    if (made) {
        FlsFree(static_cast<DWORD>(index));
    }
}

void* ThreadExitSlot::Get() const {
    if (!made) {
        return nullptr;
    }
    const Kept* kept = static_cast<const Kept*>(FlsGetValue(static_cast<DWORD>(index)));
    return kept != nullptr ? kept->value : nullptr;
}

bool ThreadExitSlot::Set(void* value) {
    if (!made) {
        return false;
    }
    Kept* kept = new (std::nothrow) Kept{cleanup, value};
    if (kept == nullptr) {
        return false;
    }
    if (!FlsSetValue(static_cast<DWORD>(index), kept)) {
        delete kept;
        return false;
    }
    return true;
}

}  // namespace mirel_rdp::platform
