#include "support/server_pipe_writes.h"

#include "platform/handle.h"
#include "platform/server_input.h"
#include "platform/wait_objects.h"

namespace mirel_rdp::test_support {

namespace {

constexpr uint32_t RoomLimitMs = 60000;

// Two objects that nobody signals: the wait ends only for room, or for the
// calling thread's messages and asynchronous calls, which the tests' own
// threads never get.
struct IdleObjects {
    IdleObjects() : semaphore(platform::CreateTaskSemaphore()), event(platform::CreateAutoResetEvent()) {}
    ~IdleObjects() {
        platform::CloseKernelHandle(semaphore);
        platform::CloseKernelHandle(event);
    }
    platform::Handle semaphore;
    platform::Handle event;
};

}  // namespace

bool WriteAll(platform::ProcessHandleSet& set, const std::vector<uint8_t>& bytes) {
    IdleObjects idle;
    for (uint32_t done = 0; done < bytes.size();) {
        uint32_t written = 0;
        uint32_t error = 0;
        switch (platform::WriteServerInput(set, bytes.data() + done,
                                           static_cast<uint32_t>(bytes.size() - done), written, error)) {
            case platform::InputWrite::Wrote:
                done += written;
                break;
            case platform::InputWrite::Busy:
                if (platform::WaitForTwoObjectsInputOrWritable(idle.semaphore, idle.event, &set,
                                                               RoomLimitMs) == platform::WaitTimeout) {
                    return false;
                }
                break;
            case platform::InputWrite::Failed:
                return false;
        }
    }
    return true;
}

}  // namespace mirel_rdp::test_support
