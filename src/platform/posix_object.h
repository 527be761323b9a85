#pragma once

#include "platform/handle.h"

namespace mirel_rdp::platform {

// What a Handle points to on POSIX: one file descriptor, closed with the
// object. CloseKernelHandle destroys it.
class FdObject {
public:
    explicit FdObject(int descriptor) : fd(descriptor) {}
    FdObject(const FdObject&) = delete;
    FdObject& operator=(const FdObject&) = delete;
    ~FdObject();

    const int fd;
};

// Wraps a new object in a Handle; the Handle owns it from here on.
Handle MakeHandle(FdObject* object);
// The descriptor behind a Handle, or -1 for none.
int DescriptorOf(Handle handle);

}  // namespace mirel_rdp::platform
