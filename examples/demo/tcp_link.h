#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "packet_link.h"
#include "tcp_socket.h"

namespace demo {

// Peer packets on a TCP stream, one after the other: each is framed by its
// own length field, so the stream needs nothing else. Send writes at once
// and blocks while the stream is full, which is the network's flow control;
// one receiving thread feeds what arrives to the sink, and so to
// RecvPacket, and while RecvPacket waits for room the stream fills up.
class TcpLink final : public PacketLink {
public:
    // Takes over a connected socket.
    explicit TcpLink(SocketId socket);
    ~TcpLink() override;

    bool Send(const char* packet, int length) override;
    void Start(LinkSink& sink) override;
    void Close() override;

private:
    void Receive(LinkSink& sink);

    SocketId socket;
    // Keeps packets whole on the stream: the client's reader thread and the
    // host thread (SendControlCode) send at the same time.
    std::mutex sendLock;
    std::thread receiver;
    // Set by the closing host thread, read by the receiver thread: the end
    // of the stream is then ours, not the peer's.
    std::atomic<bool> closing{false};
};

}  // namespace demo
