#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/posix_object.h"

namespace mirel_rdp::platform {

// What a Windows thread has in its message queue and APC queue: posted
// messages and queued calls, with one descriptor that is readable when
// something was added, so that a wait can watch it beside its handles.
class ThreadInbox {
public:
    // A message for a target (null: for the thread itself, which no
    // handler takes).
    struct Message {
        const void* target;
        void (*handler)(void* context, uint32_t value);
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
    void DropMessagesOf(const void* target);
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

// Only a thread that waits, or that another thread posts to, gets an inbox
// (and so a descriptor): host threads that merely ask their id get none.

// The calling thread's inbox, made on first use; it lives until the thread
// ends.
ThreadInbox& InboxOfCallingThread();
// The calling thread's inbox, or null when it has none yet.
ThreadInbox* ExistingInboxOfCallingThread();
// The inbox of a live thread that has asked its id (made for it now if it
// has none, so that what is posted waits for its first wait), or empty when
// no such thread is known (it never asked for its id, or it has ended).
std::shared_ptr<ThreadInbox> InboxOfThread(uint32_t threadId);
// Registers the calling thread under its id, which makes nothing but an
// entry in the registry.
uint32_t CallingThreadId();

}  // namespace mirel_rdp::platform
