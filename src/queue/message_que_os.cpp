#include "queue/message_que_os.h"

#include "platform/wait_objects.h"

namespace mirel_rdp {

// A handle that could not be made stays null: the wait on it then fails at
// once and the wait step treats that like a timeout.
MessageQueOs::MessageQueOs()
    : semaphore(platform::CreateTaskSemaphore()), wakeEvent(platform::CreateAutoResetEvent()) {}

MessageQueOs::~MessageQueOs() {
    platform::CloseKernelHandle(semaphore);
    platform::CloseKernelHandle(wakeEvent);
}

}  // namespace mirel_rdp
