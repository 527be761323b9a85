/*
 * Measures round trips by sending a clock reading as the request body and subtracting it from the
 * clock when the reply returns it. No table of pending pings is kept, and both readings come from
 * this process, so the two sides' clocks need not agree.
 */
#include "ping.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "pipe_io.h"

namespace sample_server {

namespace {

uint64_t NowMicroseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace

void Pinger::OnControlCode(const Message& message) {
    MessageReader reader(message);
    const uint32_t code = reader.U32At(16);
    // A message too short for the code reads as 0 and is logged as such.
    if (!reader.ok() || code != PingControlCode) {
        LogText("[sample_server] control code " + std::to_string(code) + ": nothing to do");
        return;
    }
    // The body is our own clock reading; the reply brings it back unchanged.
    WriteMessage(MessageBuilder(0, MsgPeerRequest, nextPing++).U64(NowMicroseconds()).Finish());
}

void Pinger::OnPeerRequest(const Message& message) {
    const std::vector<uint8_t>& request = message.bytes;
    WriteMessage(MessageBuilder(0, ReplyFlag | MsgPeerRequest, message.id)
                     .Bytes(request.data() + HeaderSize, request.size() - HeaderSize)
                     .Finish());
}

void Pinger::OnPeerReply(const Message& message) {
    MessageReader reader(message);
    const uint64_t sent = reader.U64();
    if (!reader.ok()) {
        return;
    }
    // A difference of 1500 microseconds prints as 1.500 ms.
    char text[96];
    std::snprintf(text, sizeof text, "[sample_server] ping %d round trip %.3f ms",
                  static_cast<int>(message.id), static_cast<double>(NowMicroseconds() - sent) / 1000.0);
    LogText(text);
}

}  // namespace sample_server
