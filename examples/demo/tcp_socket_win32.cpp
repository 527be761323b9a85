// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <string>

#include "tcp_socket.h"

namespace demo {

namespace {

// Winsock codes are not errno values, so common ones get the wording known from strerror. Others
// keep their number: 10065 gives "socket error 10065".
std::string ErrorText(int code) {
    switch (code) {
        case WSAEADDRINUSE:
            return "Address already in use";
        case WSAEADDRNOTAVAIL:
            return "Cannot assign requested address";
        case WSAECONNREFUSED:
            return "Connection refused";
        case WSAECONNRESET:
            return "Connection reset by peer";
        case WSAECONNABORTED:
            return "Software caused connection abort";
        case WSAETIMEDOUT:
            return "Connection timed out";
        case WSAEACCES:
            return "Permission denied";
        case WSAENETUNREACH:
            return "Network is unreachable";
        default:
            return "socket error " + std::to_string(code);
    }
}

// Winsock keeps its last error per thread apart from errno, and a later call may replace it, so
// read it before closesocket.
std::string LastError() {
    return ErrorText(WSAGetLastError());
}

// Converts port and address from host to network byte order: port 80, 0x0050, is stored as the
// bytes 0x00, 0x50.
sockaddr_in ToAddress(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

// CreateProcess in the library inherits handles: sockets must not be among
// them, or a server program would keep the connection open.
SOCKET NotInherited(SOCKET s) {
    if (s != INVALID_SOCKET) {
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    return s;
}

void NoDelay(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// 1 ready, 0 timed out, -1 failed.
int WaitFor(SOCKET s, bool forWrite, int timeoutMs, bool* failedConnect = nullptr) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // Whole seconds and the rest in microseconds: 2500 ms gives 2 s and 500000 us.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument. The one ready set serves as read or write set, depending
    // on forWrite.
    const int count = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &limit);
    if (failedConnect) {
        *failedConnect = count > 0 && FD_ISSET(s, &failed);
    }
    // count is the number of set entries and can be 2 when the socket is in both sets, so it is
    // reduced to 1.
    return count == SOCKET_ERROR ? -1 : count > 0 ? 1 : 0;
}

}  // namespace

// Must succeed before any other socket function here is used.
bool StartSockets(std::string& error) {
    WSADATA data;
    const int status = WSAStartup(MAKEWORD(2, 2), &data);
    if (status != 0) {
        // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on when it
        // fails.
        error = ErrorText(status);
        return false;
    }
    return true;
}

// On success the caller owns the listener and boundPort holds the port in host order. On failure
// boundPort is untouched.
SocketId ListenOn(const Ipv4Endpoint& at, uint16_t& boundPort, std::string& error) {
    const SOCKET s = NotInherited(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (s == INVALID_SOCKET) {
        error = LastError();
        return NoSocket;
    }
    // No other socket may take over the port while this one listens.
    const BOOL on = TRUE;
    // Has to be set before bind to have an effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address = ToAddress(at);
    int size = sizeof address;
    // The first failing call ends the chain, so LastError describes that one. getsockname replaces
    // address with the bound one, which supplies the real port when at.port is 0.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error = LastError();
        closesocket(s);
        return NoSocket;
    }
    boundPort = ntohs(address.sin_port);
    return static_cast<SocketId>(s);
}

// The wait comes first because accept on a blocking listener would ignore timeoutMs. The accepted
// socket is separate from the listener, which stays open.
SocketId AcceptOne(SocketId listener, int timeoutMs, std::string& error) {
    const SOCKET l = static_cast<SOCKET>(listener);
    const int ready = WaitFor(l, false, timeoutMs);
    if (ready <= 0) {
        error = ready == 0 ? "nobody connected in time" : LastError();
        return NoSocket;
    }
    const SOCKET s = NotInherited(accept(l, nullptr, nullptr));
    if (s == INVALID_SOCKET) {
        error = LastError();
        return NoSocket;
    }
    NoDelay(s);
    return static_cast<SocketId>(s);
}

// connect has no timeout of its own, so it runs in non-blocking mode and WaitFor keeps the limit.
// On failure the socket is closed here, and refused separates WSAECONNREFUSED from the rest.
SocketId ConnectTo(const Ipv4Endpoint& to, int timeoutMs, bool& refused, std::string& error) {
    refused = false;
    const SOCKET s = NotInherited(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (s == INVALID_SOCKET) {
        error = LastError();
        return NoSocket;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    const sockaddr_in address = ToAddress(to);
    int status = 0;
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        status = WSAGetLastError();
        // The attempt is under way; any other code is a final failure and goes straight to the
        // check below.
        if (status == WSAEWOULDBLOCK) {
            bool failed = false;
            const int ready = WaitFor(s, true, timeoutMs, &failed);
            int size = sizeof status;
            // Each branch must replace status, which still holds WSAEWOULDBLOCK and would
            // otherwise count as a failure.
            if (ready == 0) {
                status = WSAETIMEDOUT;
            } else if (ready < 0) {
                status = WSAGetLastError();
            } else if (failed) {
                // The exception set only says that the attempt failed; SO_ERROR gives the reason,
                // such as a refusal.
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&status), &size);
            } else {
                status = 0;
            }
        }
    }
    if (status != 0) {
        refused = status == WSAECONNREFUSED;
        error = ErrorText(status);
        closesocket(s);
        return NoSocket;
    }
    // Blocking again, because SendAll and ReceiveAll would report WSAEWOULDBLOCK as an error.
    nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    NoDelay(s);
    return static_cast<SocketId>(s);
}

// Loops because send may accept only part: after 3 of 8 bytes, bytes moves on by 3 and 5 remain. A
// size of 0 succeeds without a call.
bool SendAll(SocketId socket, const char* bytes, size_t size, std::string& error) {
    while (size > 0) {
        const int sent = send(static_cast<SOCKET>(socket), bytes, static_cast<int>(size), 0);
        if (sent <= 0) {
            error = LastError();
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Returns Complete only with the whole buffer filled. An orderly end by the peer gives Closed,
// even midway through, and sets no error text.
ReceiveResult ReceiveAll(SocketId socket, char* into, size_t size, std::string& error) {
    while (size > 0) {
        const int got = recv(static_cast<SOCKET>(socket), into, static_cast<int>(size), 0);
        if (got == 0) {
            return ReceiveResult::Closed;
        }
        if (got < 0) {
            error = LastError();
            return ReceiveResult::Failed;
        }
        into += got;
        size -= static_cast<size_t>(got);
    }
    return ReceiveResult::Complete;
}

// Stops sending and receiving but does not free the handle; CloseSocket does that.
void ShutdownSocket(SocketId socket) {
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void CloseSocket(SocketId socket) {
    closesocket(static_cast<SOCKET>(socket));
}

}  // namespace demo
