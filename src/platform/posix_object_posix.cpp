/*
 * Ties a Handle to the heap object behind it, so that destroying the object through
 * CloseKernelHandle also closes its descriptor.
 */
#include <unistd.h>

#include "platform/posix_object.h"

namespace mirel_rdp::platform {

FdObject::~FdObject() {
    if (fd >= 0) {
        close(fd);
    }
}

Handle MakeHandle(FdObject* object) {
    return object;
}

int DescriptorOf(Handle handle) {
    return handle != nullptr ? static_cast<FdObject*>(handle)->fd : -1;
}

void CloseKernelHandle(Handle handle) {
    delete static_cast<FdObject*>(handle);
}

}  // namespace mirel_rdp::platform
