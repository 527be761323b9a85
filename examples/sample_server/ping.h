#pragma once

#include <cstdint>

#include "message.h"

namespace sample_server {

// The control code that makes this server ping the remote server program.
inline constexpr uint32_t PingControlCode = 1;

// A round trip between the two server programs: MsgPeerRequest goes to the
// remote server program, which answers with the reply (0x8008) carrying the
// same id and body back. Both travel on channel 0, relayed by the clients.
// This sample uses MsgPeerRequest for pings only.
class Pinger {
public:
    // MsgControlCode, from the own client or relayed from the remote one:
    // the code is at 16.
    void OnControlCode(const Message& message);
    // MsgPeerRequest from the remote server program: answer at once.
    void OnPeerRequest(const Message& message);
    // The reply to one of our own pings: report the round trip.
    void OnPeerReply(const Message& message);

private:
    int32_t nextPing = 1;
};

}  // namespace sample_server
