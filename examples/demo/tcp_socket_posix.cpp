/*
 * Opens, uses and closes IPv4 TCP connections through POSIX sockets, with time limits on accepting
 * and connecting. A connection comes either from ListenOn followed by AcceptOne, or from
 * ConnectTo; both paths yield a blocking descriptor with Nagle's algorithm off, which SendAll and
 * ReceiveAll then use. Failures are reported through the return value, mostly with errno's text in
 * error, and a descriptor that a failing call opened is closed before it returns. The functions
 * keep no state of their own, so the caller owns each returned socket and ends it with
 * CloseSocket.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tcp_socket.h"

namespace demo {

namespace {

// The endpoint holds its numbers in host byte order, the socket calls want network order:
// 0x7F000001 becomes the bytes 127, 0, 0, 1.
sockaddr_in ToAddress(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

// Must run before any other call that can change errno, which is why callers fetch the text before
// close.
std::string LastError() {
    return std::strerror(errno);
}

// Small packets such as pings must not wait for Nagle's algorithm.
void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// 1 readable or writable, 0 timed out, -1 failed.
int WaitFor(int fd, short events, int timeoutMs) {
    // An error or hang-up also counts as ready, even though only events was asked for, so a result
    // of 1 does not yet mean success.
    pollfd entry{fd, events, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

}  // namespace

bool StartSockets(std::string&) {
    return true;
}

// Returns a listening socket and sets boundPort only on success. The caller closes the listener;
// AcceptOne leaves it open.
SocketId ListenOn(const Ipv4Endpoint& at, uint16_t& boundPort, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = LastError();
        return NoSocket;
    }
    // Lets a new run listen while the last run's connection lingers in
    // TIME_WAIT; a port that another socket listens on is still refused.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = ToAddress(at);
    socklen_t size = sizeof address;
    // The order matters: bind fixes the address, listen opens it with a backlog of 1, and
    // getsockname then overwrites address with the real one. With port 0 the system picks a free
    // port, and this is how the caller learns it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error = LastError();
        close(fd);
        return NoSocket;
    }
    boundPort = ntohs(address.sin_port);
    return fd;
}

// Waits with poll first because accept4 on a blocking listener has no time limit.
SocketId AcceptOne(SocketId listener, int timeoutMs, std::string& error) {
    const int ready = WaitFor(static_cast<int>(listener), POLLIN, timeoutMs);
    if (ready <= 0) {
        error = ready == 0 ? "nobody connected in time" : LastError();
        return NoSocket;
    }
    const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        error = LastError();
        return NoSocket;
    }
    NoDelay(fd);
    return fd;
}

// The socket starts non-blocking so that connect returns at once and the time limit is kept by
// WaitFor. refused is true only for ECONNREFUSED, which lets a caller tell a port without a
// listener from other failures.
SocketId ConnectTo(const Ipv4Endpoint& to, int timeoutMs, bool& refused, std::string& error) {
    refused = false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = LastError();
        return NoSocket;
    }
    const sockaddr_in address = ToAddress(to);
    // From here status holds an errno value, with 0 for connected; an immediate success skips the
    // wait.
    int status = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (status == EINPROGRESS) {
        const int ready = WaitFor(fd, POLLOUT, timeoutMs);
        socklen_t size = sizeof status;
        if (ready == 0) {
            status = ETIMEDOUT;
        } else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &size) != 0) {
            status = errno;
        }
    }
    if (status != 0) {
        refused = status == ECONNREFUSED;
        error = std::strerror(status);
        close(fd);
        return NoSocket;
    }
    // Back to blocking mode: SendAll and ReceiveAll treat EAGAIN as a failure.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    NoDelay(fd);
    return fd;
}

// Returns true only when all bytes are handed to the system. After a failure, part of them may
// already be sent.
bool SendAll(SocketId socket, const char* bytes, size_t size, std::string& error) {
    while (size > 0) {
        // MSG_NOSIGNAL: a peer that has gone must not end this process.
        const ssize_t sent = send(static_cast<int>(socket), bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            error = LastError();
            return false;
        }
        // send may take less than asked: of 10 bytes it may take 4, and the next round offers the
        // other 6.
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Fills the buffer completely or says why not. Closed is also the answer when the peer ends after
// part of the bytes, and error is then left untouched.
ReceiveResult ReceiveAll(SocketId socket, char* into, size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t got = recv(static_cast<int>(socket), into, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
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

// Ends both directions but keeps the descriptor, so its number cannot be reused while another
// thread still works with it. CloseSocket is still needed.
void ShutdownSocket(SocketId socket) {
    shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void CloseSocket(SocketId socket) {
    close(static_cast<int>(socket));
}

}  // namespace demo
