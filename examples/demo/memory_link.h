#pragma once

#include <memory>
#include <mutex>

#include "packet_link.h"

namespace demo {

// Both ends in this process, as the README's host does it: what one end
// sends is handed at once, on the sending thread, to the other end's sink,
// which feeds that side's RecvPacket. No queue and no thread of its own:
// when the receiving client has no room, the sending thread (the other
// client's reader, or a host thread) waits inside RecvPacket, and the
// sending server program's output waits with it. Closing one end tells the
// other that its peer has gone.
class MemoryLinkPair {
public:
    MemoryLinkPair();
    ~MemoryLinkPair();
    PacketLink& First();
    PacketLink& Second();

private:
    class End;

    std::unique_ptr<End> ends[2];
};

}  // namespace demo
