#pragma once

#include <string>

namespace demo {

// Peer packets carry their own length at offset 0; this is the largest that
// a client hands out (16-byte header and 1120 payload bytes).
inline constexpr int MaxPacketLength = 1136;

// Receives what a link delivers: in one process on the sending client's own
// thread, inside its onSendData; over TCP on the link's receiving thread.
// Either way OnPacket feeds the client's RecvPacket, which may wait for room
// (the client bounds what waits for its server program); that wait is the
// flow control that reaches the other side.
class LinkSink {
public:
    virtual void OnPacket(const char* packet, int length) = 0;
    // The other side has gone; nothing more will be delivered.
    virtual void OnLinkDown(const std::string& reason) = 0;

protected:
    ~LinkSink() = default;
};

// The host's network: carries whole peer packets to the other side, in the
// order in which each thread sent them.
class PacketLink {
public:
    virtual ~PacketLink() = default;
    // Any thread; may wait until the other side has room. False when the
    // packet could not be carried.
    virtual bool Send(const char* packet, int length) = 0;
    virtual void Start(LinkSink& sink) = 0;
    // This side is done: the other side learns that it has gone, and this
    // side's sink gets nothing more once this returns.
    virtual void Close() = 0;
};

}  // namespace demo
