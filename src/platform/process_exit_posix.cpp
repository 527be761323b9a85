/*
 * Gives the constant answer under which ~ProcessHandleSet waits for its process.
 */
#include "platform/process_exit.h"

namespace mirel_rdp::platform {

bool ProcessIsExiting() {
    return false;
}

}  // namespace mirel_rdp::platform
