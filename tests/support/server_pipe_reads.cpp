/*
 * Reads the test server's output directly from its process handles, without a client. Ask writes a
 * script, then ReadMessage fetches a header and the body it announces through ReadAll.
 */
#include "support/server_pipe_reads.h"

#include "protocol/byte_order.h"
#include "support/server_fixture.h"
#include "support/server_pipe_writes.h"

namespace mirel_rdp::test_support {

bool ReadAll(platform::ProcessHandleSet& set, uint8_t* into, uint32_t size) {
    // One read may deliver fewer bytes than asked for, so reading continues behind what has
    // arrived; size 0 succeeds without a read.
    for (uint32_t have = 0; have < size;) {
        uint32_t received = 0;
        if (!platform::ReadServerOutput(set, into + have, size - have, received)) {
            return false;
        }
        have += received;
    }
    return true;
}

std::optional<std::vector<uint8_t>> ReadMessage(platform::ProcessHandleSet& set) {
    std::vector<uint8_t> message(16);
    if (!ReadAll(set, message.data(), 16)) {
        return std::nullopt;
    }
    const int32_t length = wire::ReadI32(message.data() + 4);
    if (length < 16) {
        return std::nullopt;
    }
    message.resize(static_cast<size_t>(length));
    // The length includes the header already read: 20 leaves 4 bytes.
    if (!ReadAll(set, message.data() + 16, static_cast<uint32_t>(length - 16))) {
        return std::nullopt;
    }
    return message;
}

std::optional<std::string> Ask(platform::ProcessHandleSet& set, const std::string& command) {
    if (!WriteAll(set, Script(command))) {
        return std::nullopt;
    }
    // Takes the next message whatever its type, so earlier output must be read first.
    const std::optional<std::vector<uint8_t>> reply = ReadMessage(set);
    if (!reply) {
        return std::nullopt;
    }
    return BodyText(*reply);
}

}  // namespace mirel_rdp::test_support
