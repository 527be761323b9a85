#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace demo {

// The few socket calls that the demo host makes, one implementation per
// platform. Sockets are never inherited by the server programs that the
// library launches: a peer must see the connection end when this process
// ends.
using SocketId = std::intptr_t;
inline constexpr SocketId NoSocket = -1;

struct Ipv4Endpoint {
    uint32_t address = 0;  // host byte order: 127.0.0.1 is 0x7F000001
    uint16_t port = 0;
};

enum class ReceiveResult { Complete, Closed, Failed };

// Once per process, before any other call.
bool StartSockets(std::string& error);

// Binds and listens; `boundPort` tells the port when `at.port` was 0.
SocketId ListenOn(const Ipv4Endpoint& at, uint16_t& boundPort, std::string& error);
// Waits at most timeoutMs for one connection.
SocketId AcceptOne(SocketId listener, int timeoutMs, std::string& error);
// One attempt, given up after timeoutMs. `refused` tells that nobody listens
// yet, which is worth another try.
SocketId ConnectTo(const Ipv4Endpoint& to, int timeoutMs, bool& refused, std::string& error);

bool SendAll(SocketId socket, const char* bytes, size_t size, std::string& error);
// Fills all `size` bytes. Closed: the peer ended the connection before.
ReceiveResult ReceiveAll(SocketId socket, char* into, size_t size, std::string& error);

// Makes a receive that is blocked on the socket return.
void ShutdownSocket(SocketId socket);
void CloseSocket(SocketId socket);

}  // namespace demo
