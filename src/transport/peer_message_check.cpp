#include "transport/peer_message_check.h"

#include "client/log.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp {
namespace {

// What the peer's client puts on channel 0: the control code it sends for
// its host, and the server-to-server request and reply it relays. Requests
// and replies between a client and its own server process are never the
// peer's to send.
bool IsPeerControlType(uint16_t type) {
    return type == MsgControlCode || type == MsgPeerRequest ||
           type == static_cast<uint16_t>(MsgReplyFlag | MsgPeerRequest);
}

}  // namespace

// The magic is not looked at: the peer's reader relays whatever its server
// program wrote without checking it, so a correct peer can carry another
// one. The length and channel are what keep the server's input in step.
bool IsDeliverablePeerMessage(const uint8_t* message, size_t size, int channel) {
    if (size < static_cast<size_t>(PipeMessageHeader::Size)) {
        LogPrintf("[MirelRdpClient] recv, message too short %d\n", static_cast<int32_t>(size));
        return false;
    }
    if (size > static_cast<size_t>(MaxMessageLength)) {
        LogPrintf("[MirelRdpClient] recv, message too long %d\n", static_cast<int32_t>(size));
        return false;
    }
    const PipeMessageHeader header = ReadPipeMessageHeader(message);
    if (header.length != static_cast<int32_t>(size)) {
        LogPrintf("[MirelRdpClient] recv, header length %d on a message of %d\n", header.length,
                  static_cast<int32_t>(size));
        return false;
    }
    if (header.channel != channel) {
        LogPrintf("[MirelRdpClient] recv, header channel %d on channel %d\n", header.channel, channel);
        return false;
    }
    if (channel == 0 && !IsPeerControlType(header.type)) {
        LogPrintf("[MirelRdpClient] recv, type %x on channel 0 is not the peer's\n", header.type);
        return false;
    }
    return true;
}

}  // namespace mirel_rdp
