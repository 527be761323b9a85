/*
 * Sends SIGKILL to the pid in the handle; a null handle answers false.
 */
#include <signal.h>

#include "platform/child_process_posix.h"
#include "support/process_end.h"

namespace mirel_rdp::test_support {

bool KillProcess(platform::ProcessHandle process) {
    return process != nullptr && kill(process->pid, SIGKILL) == 0;
}

}  // namespace mirel_rdp::test_support
