/*
 * Stands in for the sending side of a client: both send calls copy their bytes into a list of
 * their own, under one shared lock, and starting or stopping a server does nothing. Readers get
 * copies, so they can look while other threads still send.
 */
#include "support/recording_client.h"

#include <utility>

namespace mirel_rdp::test_support {

void RecordingClient::StartServer(const char*, bool) {}

void RecordingClient::StopServer() {}

void RecordingClient::SendToServer(const uint8_t* bytes, int32_t length) {
    Record(serverMessages, bytes, length);
}

void RecordingClient::WriteToServer(const uint8_t* bytes, int32_t length) {
    Record(writtenMessages, bytes, length);
}

void RecordingClient::Record(std::vector<std::vector<uint8_t>>& into, const uint8_t* bytes, int32_t length) {
    std::vector<uint8_t> copy;
    // A length of zero or less is recorded as an empty message, so the call still counts.
    if (length > 0) {
        copy.assign(bytes, bytes + length);
    }
    std::lock_guard<std::mutex> guard(lock);
    into.push_back(std::move(copy));
}

std::vector<std::vector<uint8_t>> RecordingClient::ServerMessages() const {
    std::lock_guard<std::mutex> guard(lock);
    return serverMessages;
}

std::vector<std::vector<uint8_t>> RecordingClient::WrittenMessages() const {
    std::lock_guard<std::mutex> guard(lock);
    return writtenMessages;
}

void RecordingClient::ClearServerMessages() {
    std::lock_guard<std::mutex> guard(lock);
    serverMessages.clear();
}

std::vector<std::vector<uint8_t>> RecordingClient::TakeServerMessages() {
    std::lock_guard<std::mutex> guard(lock);
    // Swaps in an empty list under the lock, so no message is lost or taken twice.
    return std::exchange(serverMessages, {});
}

}  // namespace mirel_rdp::test_support
