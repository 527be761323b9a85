#include "platform/thread_inbox_posix.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

namespace mirel_rdp::platform {

namespace {

// registryLock guards the map: every thread that registers, unregisters,
// makes its inbox or posts to another thread.
std::mutex& RegistryLock() {
    static std::mutex registryLock;
    return registryLock;
}

// Every live thread that has asked its id; its inbox stays empty until the
// thread waits or another thread posts to it.
std::unordered_map<uint32_t, std::shared_ptr<ThreadInbox>>& Registry() {
    static std::unordered_map<uint32_t, std::shared_ptr<ThreadInbox>> registry;
    return registry;
}

// The entry is erased on the thread itself as it ends, so an id that the
// kernel hands to a later thread never finds the old inbox.
class ThreadRegistration {
public:
    ThreadRegistration() : id(static_cast<uint32_t>(gettid())) {
        std::lock_guard<std::mutex> guard(RegistryLock());
        Registry().emplace(id, nullptr);
    }
    ~ThreadRegistration() {
        std::lock_guard<std::mutex> guard(RegistryLock());
        Registry().erase(id);
    }

    const uint32_t id;
    // The thread's own inbox, kept alive by the registry until the thread
    // ends, cached so that its waits take no registry lock. Owner thread only.
    ThreadInbox* own = nullptr;
};

ThreadRegistration& Registration() {
    thread_local ThreadRegistration registration;
    return registration;
}

}  // namespace

ThreadInbox::ThreadInbox() : wakeupFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ThreadInbox::~ThreadInbox() {
    if (wakeupFd >= 0) {
        close(wakeupFd);
    }
}

void ThreadInbox::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeupFd, &one, sizeof one);
}

void ThreadInbox::ClearWakeup() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(wakeupFd, &count, sizeof count);
}

void ThreadInbox::PostMessage(const Message& message) {
    {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(message);
    }
    Wake();
}

void ThreadInbox::QueueCall(const Call& call) {
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    Wake();
}

bool ThreadInbox::TakeMessage(Message& message) {
    std::lock_guard<std::mutex> guard(lock);
    if (messages.empty()) {
        return false;
    }
    message = messages.front();
    messages.pop_front();
    return true;
}

bool ThreadInbox::HasMessages() {
    std::lock_guard<std::mutex> guard(lock);
    return !messages.empty();
}

bool ThreadInbox::RunCalls() {
    // Every wait step looks here, and an empty look must not allocate: a
    // std::deque allocates as it is made, so it is made only for calls.
    {
        std::lock_guard<std::mutex> guard(lock);
        if (calls.empty()) {
            return false;
        }
    }
    std::deque<Call> taken;
    {
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(calls);
    }
    for (const Call& call : taken) {
        call.fn(call.context);
    }
    return !taken.empty();
}

void ThreadInbox::DropMessagesOf(const void* target) {
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(messages, [target](const Message& message) { return message.target == target; });
}

ThreadInbox& InboxOfCallingThread() {
    ThreadRegistration& self = Registration();
    if (!self.own) {
        self.own = InboxOfThread(self.id).get();
    }
    return *self.own;
}

ThreadInbox* ExistingInboxOfCallingThread() {
    ThreadRegistration& self = Registration();
    if (!self.own) {
        // Another thread may have made it by posting to this one.
        std::lock_guard<std::mutex> guard(RegistryLock());
        const auto found = Registry().find(self.id);
        self.own = found == Registry().end() ? nullptr : found->second.get();
    }
    return self.own;
}

std::shared_ptr<ThreadInbox> InboxOfThread(uint32_t threadId) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    const auto found = Registry().find(threadId);
    if (found == Registry().end()) {
        return nullptr;
    }
    if (!found->second) {
        found->second = std::make_shared<ThreadInbox>();
    }
    return found->second;
}

uint32_t CallingThreadId() {
    return Registration().id;
}

}  // namespace mirel_rdp::platform
