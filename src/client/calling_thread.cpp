/*
 * Keeps two thread-local marks, set and undone by scope objects, which the queries read without a
 * lock.
 */
#include "client/calling_thread.h"

namespace mirel_rdp::calling_thread {

namespace {

// Both belong to the calling thread alone.
thread_local const void* clientOfThisThread = nullptr;
// A count, since observer calls can nest: from 2 the inner end leaves 1, still inside.
thread_local int observerCallDepth = 0;

}  // namespace

ClientThreadScope::ClientThreadScope(const void* client) : previous(clientOfThisThread) {
    clientOfThisThread = client;
}

ClientThreadScope::~ClientThreadScope() {
    // Puts back the outer scope's client, not null, so that nested scopes work.
    clientOfThisThread = previous;
}

ObserverCallScope::ObserverCallScope() {
    ++observerCallDepth;
}

ObserverCallScope::~ObserverCallScope() {
    --observerCallDepth;
}

bool IsThreadOf(const void* client) {
    return client != nullptr && clientOfThisThread == client;
}

bool IsInsideCallback(const void* client) {
    return IsThreadOf(client) || observerCallDepth > 0;
}

}  // namespace mirel_rdp::calling_thread
