#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_object.h"

namespace mirel_rdp::platform {

FdObject::~FdObject() {
    if (fd >= 0) {
        close(fd);
    }
}

// Opened while the child cannot have been reaped yet, so the pid is still
// the child's own and not a reused one.
ChildProcessObject::ChildProcessObject(pid_t child)
    : pid(child), pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0))) {}

void ChildProcessObject::Wait() {
    if (reaped) {
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
}

// Closing a process handle never waits (as on Windows); a child that has
// already ended is reaped here so that it does not stay a zombie.
ChildProcessObject::~ChildProcessObject() {
    if (pidfd >= 0) {
        close(pidfd);
    }
    if (!reaped) {
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
}

Handle MakeHandle(PosixObject* object) {
    return object;
}

int DescriptorOf(Handle handle) {
    auto* object = dynamic_cast<FdObject*>(static_cast<PosixObject*>(handle));
    return object ? object->fd : -1;
}

void CloseKernelHandle(Handle handle) {
    delete static_cast<PosixObject*>(handle);
}

}  // namespace mirel_rdp::platform
