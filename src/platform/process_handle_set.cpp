#include "platform/process.h"

namespace mirel_rdp::platform {

// The server process is expected to end once its input is closed; the pipes
// are closed only after it has, so that nothing it still writes is cut off.
ProcessHandleSet::~ProcessHandleSet() {
    WaitForProcessEnd(process);
    // The watch looks at the process handle until it is let go.
    outputWatch.reset();
    CloseWritePipe();
    CloseReadPipe();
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
