#include "platform/pipe_signal.h"

namespace mirel_rdp::platform {

// A failed WriteFile raises nothing.
void BlockPipeSignalForThisThread() {}

}  // namespace mirel_rdp::platform
