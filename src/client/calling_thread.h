#pragma once

namespace mirel_rdp::calling_thread {

// What the calling thread is doing for the clients, so that a host call made
// from inside an observer callback can be told apart from one made by a host
// thread of its own: such a call must never wait for the thread it runs on,
// nor destroy a client whose code is still on the stack below it.

// Marks the calling thread as a worker or reader thread of `client` for the
// scope's life.
class ClientThreadScope {
public:
    explicit ClientThreadScope(const void* client);
    ~ClientThreadScope();
    ClientThreadScope(const ClientThreadScope&) = delete;
    ClientThreadScope& operator=(const ClientThreadScope&) = delete;

private:
    const void* previous;
};

// Counts an observer call for the scope's life; opened by the client's one
// door to the observer, so that it counts on host threads too (onLog, and
// onSendData inside SendControlCode).
class ObserverCallScope {
public:
    ObserverCallScope();
    ~ObserverCallScope();
    ObserverCallScope(const ObserverCallScope&) = delete;
    ObserverCallScope& operator=(const ObserverCallScope&) = delete;
};

// True on a worker or reader thread of `client`.
bool IsThreadOf(const void* client);
// True on a worker or reader thread of `client`, or inside any observer call
// on this thread.
bool IsInsideCallback(const void* client);

}  // namespace mirel_rdp::calling_thread
