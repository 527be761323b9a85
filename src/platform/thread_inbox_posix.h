#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/posix_object.h"
#include "platform/thread_messages.h"

namespace mirel_rdp::platform {

// What a Windows thread has in its message queue and APC queue: posted
// messages and queued calls, with one descriptor that is readable when
// something was added, so that a wait can watch it beside its handles.
class ThreadInbox {
public:
    struct Message {
        const MessageTarget* target;
        MessageTarget::Handler handler;
        void* context;
        uint32_t value;
    };
    struct Call {
        void (*fn)(void*);
        void* context;
    };

    ThreadInbox();
    ~ThreadInbox();

    void PostMessage(const Message& message);
    void QueueCall(const Call& call);
    // Owner thread: takes the oldest message, false when there is none.
    bool TakeMessage(Message& message);
    bool HasMessages();
    // Owner thread: runs every queued call; false when there was none.
    bool RunCalls();
    // Owner thread: forgets the messages of a target that is going away.
    void DropMessagesOf(const MessageTarget* target);
    // Clears the descriptor's readiness; call before looking at the queues.
    void ClearWakeup();

    int WakeupDescriptor() const { return wakeupFd; }

private:
    void Wake();

    const int wakeupFd;
    // lock guards messages and calls: posting threads and the owner thread.
    std::mutex lock;
    std::deque<Message> messages;
    std::deque<Call> calls;
};

// The calling thread's inbox, made and registered under the thread's id on
// first use and unregistered when the thread ends.
ThreadInbox& InboxOfCallingThread();
// The inbox of another thread, or empty when that thread has none (it never
// asked for its id, never waited, or has ended).
std::shared_ptr<ThreadInbox> FindInbox(uint32_t threadId);
uint32_t CallingThreadId();

}  // namespace mirel_rdp::platform
