#pragma once

#include <string>

namespace demo {

// Peer packets carry their own length at offset 0; this is the largest that
// a client hands out (16-byte header and 1120 payload bytes).
inline constexpr int MaxPacketLength = 1136;

// Receives what a link delivers, on the link's own thread, one call at a
// time: that thread is the only one that feeds the client's RecvPacket.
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
    // Any thread. False when the packet could not be carried.
    virtual bool Send(const char* packet, int length) = 0;
    virtual void Start(LinkSink& sink) = 0;
    // Stops the delivery thread; the sink is not called once this returns.
    virtual void Close() = 0;
};

}  // namespace demo
