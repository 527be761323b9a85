/*
 * Writes peer packets to a connected socket and cuts the incoming stream back into packets on a
 * receiving thread. Receive reads the four length bytes, then the rest, and hands the whole packet
 * to the sink. It runs until the link fails, the peer ends it or Close stops it.
 */
#include "tcp_link.h"

#include <string>

namespace demo {

TcpLink::TcpLink(SocketId socket) : socket(socket) {}

TcpLink::~TcpLink() {
    Close();
}

bool TcpLink::Send(const char* packet, int length) {
    std::lock_guard<std::mutex> guard(sendLock);
    if (socket == NoSocket) {
        return false;
    }
    std::string ignored;
    return SendAll(socket, packet, static_cast<size_t>(length), ignored);
}

void TcpLink::Start(LinkSink& sink) {
    // The thread keeps a reference to the sink, which must therefore live until Close has joined
    // the thread.
    receiver = std::thread([this, &sink] { Receive(sink); });
}

void TcpLink::Close() {
    // Lets the destructor run after an explicit Close.
    if (socket == NoSocket) {
        return;
    }
    // Set before the shutdown, so that the receiver it wakes leaves without reporting a lost link.
    closing = true;
    ShutdownSocket(socket);
    if (receiver.joinable()) {
        receiver.join();
    }
    // Waits for a Send in progress, so that the socket is not closed under it.
    std::lock_guard<std::mutex> guard(sendLock);
    CloseSocket(socket);
    socket = NoSocket;
}

void TcpLink::Receive(LinkSink& sink) {
    char packet[MaxPacketLength];
    std::string error;
    for (;;) {
        ReceiveResult result = ReceiveAll(socket, packet, 4, error);
        int length = 0;
        if (result == ReceiveResult::Complete) {
            const auto* b = reinterpret_cast<const unsigned char*>(packet);
            // Little-endian on every host: the bytes 70 04 00 00 give 1136.
            length =
                static_cast<int>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned>(b[3]) << 24));
            // Checked before the rest is read: a larger length would overrun the buffer, and one
            // below 4 would make the remaining size wrap round.
            if (length < 16 || length > MaxPacketLength) {
                if (!closing) {
                    sink.OnLinkDown("the other side sent a packet of " + std::to_string(length) +
                                    " bytes, which no client makes");
                }
                return;
            }
            result = ReceiveAll(socket, packet + 4, static_cast<size_t>(length) - 4, error);
        }
        if (closing) {
            return;
        }
        if (result == ReceiveResult::Closed) {
            sink.OnLinkDown("the connection was closed by the other side");
            return;
        }
        if (result == ReceiveResult::Failed) {
            sink.OnLinkDown("the connection failed: " + error);
            return;
        }
        sink.OnPacket(packet, length);
    }
}

}  // namespace demo
