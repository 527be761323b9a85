#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "packet_link.h"

namespace demo {

// Both ends in this process: what one end sends, the other end's thread
// delivers. Closing one end tells the other that its peer has gone once it
// has delivered what was sent before.
class MemoryLinkPair {
public:
    MemoryLinkPair();
    ~MemoryLinkPair();
    PacketLink& First();
    PacketLink& Second();

private:
    // What one end receives. Guarded by lock: the senders' threads (any
    // client thread of the other side) and the end's delivery thread.
    struct Inbox {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::vector<char>> packets;
        bool senderGone = false;
        bool stopping = false;
    };
    class End;

    Inbox inboxes[2];
    std::unique_ptr<End> ends[2];
};

}  // namespace demo
