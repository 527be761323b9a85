#pragma once

#include <sys/types.h>

#include "platform/handle.h"

namespace mirel_rdp::platform {

// What a Handle points to on POSIX. CloseKernelHandle destroys it.
class PosixObject {
public:
    PosixObject() = default;
    PosixObject(const PosixObject&) = delete;
    PosixObject& operator=(const PosixObject&) = delete;
    virtual ~PosixObject() = default;
};

// An object that is one file descriptor, closed with the object.
class FdObject : public PosixObject {
public:
    explicit FdObject(int descriptor) : fd(descriptor) {}
    ~FdObject() override;

    const int fd;
};

// A child process, reaped with the object if nobody waited for it.
class ChildProcessObject : public PosixObject {
public:
    explicit ChildProcessObject(pid_t child);
    ~ChildProcessObject() override;

    // Waits for the child to end, without a time limit.
    void Wait();

    const pid_t pid;
    // Readable once the child has ended; it never reaps, so the pid stays
    // ours until Wait. -1 where the system has no pidfd_open (before 5.3).
    const int pidfd;

private:
    bool reaped = false;
};

// Wraps a new object in a Handle; the Handle owns it from here on.
Handle MakeHandle(PosixObject* object);
// The descriptor behind a Handle made from an FdObject, or -1.
int DescriptorOf(Handle handle);

}  // namespace mirel_rdp::platform
