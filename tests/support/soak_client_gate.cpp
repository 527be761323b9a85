/*
 * Counts the threads inside under one mutex, so that once CloseAndDrain returns nobody is inside
 * and Enter admits nobody.
 */
#include "support/soak_client_gate.h"

namespace mirel_rdp::test_support {

bool ClientGate::Enter() {
    std::lock_guard<std::mutex> guard(lock);
    if (closed) {
        return false;
    }
    ++inside;
    return true;
}

void ClientGate::Leave() {
    std::lock_guard<std::mutex> guard(lock);
    if (--inside == 0) {
        left.notify_all();
    }
}

void ClientGate::CloseAndDrain() {
    std::unique_lock<std::mutex> guard(lock);
    closed = true;
    // Returns at once when nobody is inside.
    left.wait(guard, [this] { return inside == 0; });
}

}  // namespace mirel_rdp::test_support
