#include "platform/process.h"
#include "platform/process_exit.h"

namespace mirel_rdp::platform {

// The server process is expected to end once its input is closed; the other
// handles are closed only after it has, so that nothing it still writes is
// cut off. While the process exits, its other threads are gone and the
// server's end may never be seen: no wait then.
ProcessHandleSet::~ProcessHandleSet() {
    CloseWritePipe();
    if (!ProcessIsExiting()) {
        WaitForProcessEnd(process);
    }
    // The watch looks at the process handle until it is let go.
    outputWatch.reset();
    CloseReadPipe();
    CloseJob(job);
    job = nullptr;
    CloseProcess(process);
    process = nullptr;
}

void ProcessHandleSet::CloseWritePipe() {
    inputWrites.reset();
    ClosePipe(writePipe);
    writePipe = NoPipe;
}

void ProcessHandleSet::CloseReadPipe() {
    ClosePipe(readPipe);
    readPipe = NoPipe;
}

}  // namespace mirel_rdp::platform
