/*
 * Carries test messages and calls through the platform layer's per-thread inboxes. A target
 * remembers the inbox of the thread that made it and posts entries holding itself, its handler,
 * the context and the value. The free functions find an inbox by thread id and report false when
 * there is none.
 */
#include "support/thread_messages.h"

#include "platform/thread_inbox_posix.h"

using mirel_rdp::platform::CallingThreadId;
using mirel_rdp::platform::ExistingInboxOfCallingThread;
using mirel_rdp::platform::InboxOfThread;
using mirel_rdp::platform::ThreadInbox;

namespace mirel_rdp::test_support {

namespace {

class InboxMessageTarget final : public MessageTarget {
public:
    InboxMessageTarget(Handler handler, void* context)
        : handler(handler), context(context), inbox(InboxOfThread(CallingThreadId())) {}

    // Entries still queued point to this target and its context, so they are dropped before either
    // can go away.
    ~InboxMessageTarget() override { inbox->DropMessagesOf(this); }

    bool Post(uint32_t value) override {
        inbox->PostMessage({this, handler, context, value});
        return true;
    }

private:
    const Handler handler;
    void* const context;
    // Kept alive by the target so that a post racing the owner thread's end
    // lands in a queue nobody reads, as a post to a dead window does.
    const std::shared_ptr<ThreadInbox> inbox;
};

}  // namespace

std::unique_ptr<MessageTarget> MessageTarget::CreateOnCallingThread(Handler handler, void* context) {
    return std::make_unique<InboxMessageTarget>(handler, context);
}

bool PeekPendingInput() {
    // Asks for an existing inbox only: a thread without one has nothing pending.
    ThreadInbox* inbox = ExistingInboxOfCallingThread();
    return inbox != nullptr && inbox->HasMessages();
}

bool PostToThread(uint32_t threadId, uint32_t value) {
    const std::shared_ptr<ThreadInbox> inbox = InboxOfThread(threadId);
    if (!inbox) {
        return false;
    }
    inbox->PostMessage({nullptr, nullptr, nullptr, value});
    return true;
}

bool QueueCallToThread(uint32_t threadId, void (*fn)(void* context), void* context) {
    const std::shared_ptr<ThreadInbox> inbox = InboxOfThread(threadId);
    if (!inbox) {
        return false;
    }
    inbox->QueueCall({fn, context});
    return true;
}

}  // namespace mirel_rdp::test_support
