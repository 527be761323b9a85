#include <new>

#include "client/log.h"
#include "client/mirel_rdp_client_window.h"
#include "platform/wait_objects.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp {

void MirelRdpClientWindow::ReadLoop() {
    LogPrintf("[MirelRdpClientWindow]  ReadLoop enter\n");
    readBuffer.resize(PipeMessageHeader::Size);
    while (ReadMessage()) {
    }
    // Nobody reads the server's output from here on. A server that goes on
    // writing (after a refused length) must fail at once rather than wait in
    // its write for ever: the worker may be stuck in a write to that server,
    // unable to reach the teardown that would close this end.
    processHandles->CloseReadPipe();
    platform::SignalEvent(wakeEvent);
    readerEnded = true;
    LogPrintf("[MirelRdpClientWindow]  ReadLoop leave\n");
}

bool MirelRdpClientWindow::ReadMessage() {
    constexpr uint32_t headerSize = PipeMessageHeader::Size;
    // Ends once the server process has ended and what it wrote is read, even
    // while a child of it still holds its output open.
    platform::ProcessHandleSet& server = *processHandles;

    // The storage never shrinks below the 16 bytes made at construction, so
    // this does not allocate.
    if (readBuffer.size() < headerSize) {
        readBuffer.resize(headerSize);
    }
    uint32_t have = 0;
    while (have < headerSize) {
        uint32_t received = 0;
        if (!platform::ReadServerOutput(server, readBuffer.data() + have, headerSize - have, received)) {
            LogPrintf("[MirelRdpClientWindow]   read error 1\n");
            return false;
        }
        have += received;
    }

    const int32_t length = wire::ReadI32(readBuffer.data() + PipeMessageHeader::LengthOffset);
    const uint16_t channel = wire::ReadU16(readBuffer.data() + PipeMessageHeader::ChannelOffset);
    if (length > MaxMessageLength) {
        LogPrintf("[MirelRdpClientWindow]   read overflow 2\n");
        return false;
    }
    if (length < 0) {
        return false;
    }

    // An accepted length may still be more than memory allows; that ends
    // the reader like a refused length rather than the host.
    try {
        readBuffer.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        LogPrintf("[MirelRdpClientWindow]   read overflow 3\n");
        return false;
    }

    uint32_t filled = have < static_cast<uint32_t>(length) ? have : static_cast<uint32_t>(length);
    while (filled < static_cast<uint32_t>(length)) {
        uint32_t received = 0;
        if (!platform::ReadServerOutput(server, readBuffer.data() + filled,
                                        static_cast<uint32_t>(length) - filled, received)) {
            LogPrintf("[MirelRdpClientWindow]   read error 2\n");
            return false;
        }
        filled += received;
    }

    if (channel != 0) {
        SendToPeer(readBuffer.data(), length);
    } else {
        OnControlMessage(readBuffer);
    }
    return true;
}

}  // namespace mirel_rdp
