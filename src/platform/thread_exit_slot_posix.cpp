#include <new>
#include <vector>

#include "platform/thread_exit_slot.h"

namespace mirel_rdp::platform {

namespace {

struct Kept {
    const ThreadExitSlot* slot;
    // Copied, so that a thread that ends after the slot still cleans up.
    ThreadExitSlot::Cleanup cleanup;
    void* value;
};

// The calling thread's values of every slot; its destructor runs as the
// thread ends, and for the main thread at exit, before static objects go.
struct ThreadValues {
    std::vector<Kept> kept;
    ~ThreadValues() {
        for (const Kept& each : kept) {
            each.cleanup(each.value);
        }
    }
};

thread_local ThreadValues values;

}  // namespace

ThreadExitSlot::ThreadExitSlot(Cleanup cleanup) : cleanup(cleanup) {}

ThreadExitSlot::~ThreadExitSlot() = default;

void* ThreadExitSlot::Get() const {
    for (const Kept& each : values.kept) {
        if (each.slot == this) {
            return each.value;
        }
    }
    return nullptr;
}

bool ThreadExitSlot::Set(void* value) {
    try {
        values.kept.push_back({this, cleanup, value});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace mirel_rdp::platform
