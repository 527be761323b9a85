#pragma once

#include <condition_variable>
#include <mutex>

namespace mirel_rdp::test_support {

// The host's side of "nobody calls a released client": every host thread
// enters before it calls into the client and leaves after, and the client
// is released only once the gate is closed and nobody is inside.
class ClientGate {
public:
    // False once the gate is closed: the call must not be made.
    bool Enter();
    void Leave();
    // Lets nobody in any more and waits for those inside to leave.
    void CloseAndDrain();

private:
    std::mutex lock;  // every thread that calls into the client, and the one that releases it
    std::condition_variable left;
    int inside = 0;
    bool closed = false;
};

}  // namespace mirel_rdp::test_support
