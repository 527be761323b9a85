/*
 * Ends the process with TerminateProcess, giving it exit code 9.
 */
#include <windows.h>

#include "support/process_end.h"

namespace mirel_rdp::test_support {

bool KillProcess(platform::ProcessHandle process) {
    return TerminateProcess(process, 9) != FALSE;
}

}  // namespace mirel_rdp::test_support
