#pragma once

#include <cstdint>
#include <memory>

namespace mirel_rdp::test_support {

// A receiver of window messages owned by the thread that creates it (a
// message-only window on Windows). Messages posted to it wait in that thread's
// message queue until the thread's pump dispatches them, on that thread, to
// the handler. Destroy it on the owning thread.
class MessageTarget {
public:
    using Handler = void (*)(void* context, uint32_t value);

    static std::unique_ptr<MessageTarget> CreateOnCallingThread(Handler handler, void* context);

    virtual ~MessageTarget() = default;
    // Any thread. False when the message could not be queued.
    virtual bool Post(uint32_t value) = 0;
};

// Looks at the calling thread's message queue without removing anything;
// true when input is pending. The input then counts as seen.
bool PeekPendingInput();

// Posts a message to thread `threadId` itself, outside any window
// (PostThreadMessageW on Windows); its pump takes it and no handler runs.
// False when the thread has no message queue.
bool PostToThread(uint32_t threadId, uint32_t value);

// Queues fn(context) to run on thread `threadId` during its next alertable
// wait. False when the thread is unknown.
bool QueueCallToThread(uint32_t threadId, void (*fn)(void* context), void* context);

}  // namespace mirel_rdp::test_support
