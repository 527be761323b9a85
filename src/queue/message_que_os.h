#pragma once

#include <atomic>
#include <cstdint>

#include "platform/handle.h"

namespace mirel_rdp {

// The two kernel objects on which a worker thread waits.
class MessageQueOs {
public:
    MessageQueOs();
    MessageQueOs(const MessageQueOs&) = delete;
    MessageQueOs& operator=(const MessageQueOs&) = delete;
    virtual ~MessageQueOs();

    // One count per accepted task that no wait has taken yet.
    platform::Handle semaphore;
    // Auto-reset; setting it makes the worker drain the queue and end serving.
    platform::Handle wakeEvent;
    // Written by the worker thread at its start, read by anyone.
    std::atomic<uint32_t> threadId{0};
};

}  // namespace mirel_rdp
