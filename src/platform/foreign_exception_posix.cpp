/*
 * Calls straight through; exceptions reach the caller as they are.
 */
#include "platform/foreign_exception.h"

namespace mirel_rdp::platform {

bool CallStoppingForeignExceptions(void (*call)(void* context), void* context) {
    call(context);
    return false;
}

}  // namespace mirel_rdp::platform
