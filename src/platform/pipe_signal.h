#pragma once

namespace mirel_rdp::platform {

// For a thread of the library's own, at its start: a write to a pipe whose
// reader has gone must not raise SIGPIPE, which would end the host. The
// signal stays blocked on such a thread for its whole life, so that its
// writes need no signal handling of their own. Nothing to do on Windows.
void BlockPipeSignalForThisThread();

}  // namespace mirel_rdp::platform
