#include "platform/wait_objects.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "platform/posix_object.h"
#include "platform/server_input.h"
#include "platform/thread_inbox_posix.h"
#include "platform/wait_objects_posix.h"

namespace mirel_rdp::platform {

namespace {

// Both objects are eventfds: the semaphore reads one count per read, the
// event reads (and so resets) its whole signal at once.
Handle MakeEventFd(int flags) {
    const int fd = eventfd(0, flags | EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    auto* object = new (std::nothrow) FdObject(fd);
    if (!object) {
        close(fd);
        return nullptr;
    }
    return MakeHandle(object);
}

void AddOne(Handle handle) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(DescriptorOf(handle), &one, sizeof one);
}

// Takes a count or a signal if there is one, without blocking.
bool TryTake(int fd) {
    uint64_t value = 0;
    return read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace

Handle CreateTaskSemaphore() {
    return MakeEventFd(EFD_SEMAPHORE);
}

Handle CreateAutoResetEvent() {
    return MakeEventFd(0);
}

void ReleaseSemaphoreCount(Handle semaphore) {
    AddOne(semaphore);
}

void SignalEvent(Handle event) {
    AddOne(event);
}

void ResetSignal(Handle event) {
    TryTake(DescriptorOf(event));
}

uint32_t WaitForTwoObjectsOrInput(Handle first, Handle second, uint32_t timeoutMs) {
    return WaitForObjectsOrWritable(first, second, -1, timeoutMs);
}

uint32_t WaitForObjectsOrWritable(Handle first, Handle second, int writableFd, uint32_t timeoutMs) {
    const int firstFd = DescriptorOf(first);
    const int secondFd = DescriptorOf(second);
    if (firstFd < 0 || secondFd < 0) {
        return WaitFailed;
    }
    ThreadInbox& inbox = InboxOfCallingThread();
    const bool infinite = timeoutMs == 0xFFFFFFFF;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    for (;;) {
        // Clearing the wakeup before looking at the queues means that a post
        // made after the look still wakes the poll below.
        inbox.ClearWakeup();
        if (TryTake(firstFd)) {
            return WaitObject0;
        }
        if (TryTake(secondFd)) {
            return WaitObject0 + 1;
        }
        if (inbox.HasMessages()) {
            return WaitObject0 + 2;
        }
        if (inbox.RunCalls()) {
            return WaitIoCompletion;
        }

        int pollTimeout = -1;
        if (!infinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return WaitTimeout;
            }
            // Rounded up so that the loop never spins on a sub-millisecond rest.
            pollTimeout = static_cast<int>(left.count()) + 1;
        }
        // A negative descriptor is skipped by poll.
        pollfd watched[4] = {{firstFd, POLLIN, 0},
                             {secondFd, POLLIN, 0},
                             {writableFd, POLLOUT, 0},
                             {inbox.WakeupDescriptor(), POLLIN, 0}};
        const int ready = poll(watched, 4, pollTimeout);
        if (ready < 0 && errno != EINTR) {
            return WaitFailed;
        }
        // Room, or the reader gone (POLLERR): either way the next write
        // has its answer. The objects above still come first.
        if (ready > 0 && watched[2].revents != 0 && !(watched[0].revents | watched[1].revents)) {
            return WaitInputWritable;
        }
    }
}

// A thread's messages are dispatched on the thread itself, oldest first, also
// those posted while the pump runs.
void DispatchPendingMessages() {
    ThreadInbox& inbox = InboxOfCallingThread();
    ThreadInbox::Message message{};
    while (inbox.TakeMessage(message)) {
        if (message.handler != nullptr) {
            message.handler(message.context, message.value);
        }
    }
}

void MakeMessageQueueForThisThread() {
    InboxOfCallingThread();
}

uint32_t CurrentThreadId() {
    return CallingThreadId();
}

}  // namespace mirel_rdp::platform
