/*
 * Closes a Windows handle through CloseHandle, passing over null.
 */
#include "platform/handle.h"

#include <windows.h>

namespace mirel_rdp::platform {

void CloseKernelHandle(Handle handle) {
    if (handle) {
        CloseHandle(handle);
    }
}

}  // namespace mirel_rdp::platform
