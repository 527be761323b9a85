#include <algorithm>
#include <cstring>
#include <new>

#include "client/log.h"
#include "client/mirel_rdp_client_window.h"
#include "platform/wait_objects.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "transport/large_buffer.h"
#include "transport/parallel_gzip.h"

namespace mirel_rdp {

namespace {

// One read takes up to this much of what the server wrote, so that a burst
// of small messages costs one system call; the buffer grows beyond it only
// for a message larger than it.
constexpr size_t ReadChunkSize = 64 * 1024;

}  // namespace

void MirelRdpClientWindow::ReadLoop() {
    LogPrintf("[MirelRdpClientWindow]  ReadLoop enter\n");
    readStart = 0;
    readEnd = 0;
    bool reading = true;
    try {
        if (readBuffer.size() < ReadChunkSize) {
            readBuffer.resize(ReadChunkSize);
        }
    } catch (const std::bad_alloc&) {
        LogPrintf("[MirelRdpClientWindow]   read overflow 3: no memory for a read buffer of %llu bytes\n",
                  static_cast<unsigned long long>(ReadChunkSize));
        reading = false;
    }
    while (reading && ReadMessage()) {
    }
    // What was read is passed on, whatever ended the reading.
    sendQueue.PassOnAll();
    // Nobody reads the server's output from here on. A server that goes on
    // writing (after a refused length) must fail at once rather than wait in
    // its write for ever: the worker may be stuck in a write to that server,
    // unable to reach the teardown that would close this end.
    processHandles->CloseReadPipe();
    platform::SignalEvent(wakeEvent);
    readerEnded = true;
    LogPrintf("[MirelRdpClientWindow]  ReadLoop leave\n");
}

bool MirelRdpClientWindow::ReadMore() {
    if (readStart > 0) {
        std::memmove(readBuffer.data(), readBuffer.data() + readStart, readEnd - readStart);
        readEnd -= readStart;
        readStart = 0;
    }
    // Ends once the server process has ended and what it wrote is read, even
    // while a child of it still holds its output open.
    uint32_t received = 0;
    const size_t room = std::min<size_t>(readBuffer.size() - readEnd, UINT32_MAX);
    uint8_t* const into = readBuffer.data() + readEnd;
    if (sendQueue.Empty()) {
        if (!platform::ReadServerOutput(*processHandles, into, static_cast<uint32_t>(room), received)) {
            return false;
        }
    } else {
        // A finished message never waits for the server to write more.
        if (!platform::ReadServerOutputNoWait(*processHandles, into, static_cast<uint32_t>(room), received)) {
            return false;
        }
        if (received == 0) {
            sendQueue.AdvanceWhileIdle();
        }
    }
    readEnd += received;
    return true;
}

bool MirelRdpClientWindow::Route(const uint8_t* message, int32_t length, uint16_t channel) {
    // A message of one block with nothing read behind it is compressed by
    // the reader at once: handed to a pool thread, it would only make the
    // reader wait for that thread, as no next message waits to be read.
    const bool loneBlock = length < ParallelGzipThreshold && readStart == readEnd;
    if (!sendQueue.Empty() || (!loneBlock && sendQueue.WaitsForPool(channel, length))) {
        const bool mayWait = static_cast<size_t>(length) <= ReadAheadQueue::MaxMessageBytes;
        while (mayWait && sendQueue.FullFor(length)) {
            sendQueue.PassOnOldest();
        }
        if (mayWait && sendQueue.Add(message, length, channel)) {
            sendQueue.PassOnReady();
            return true;
        }
        // Too large to wait, or no memory for a copy: it goes now, after all
        // that waits.
        sendQueue.PassOnAll();
    }
    if (channel != 0) {
        SendToPeer(message, length);
        return true;
    }
    try {
        controlMessage.assign(message, message + length);
    } catch (const std::bad_alloc&) {
        LogPrintf(
            "[MirelRdpClientWindow]   read overflow 3: no memory for a copy of a channel-0 message of %d "
            "bytes\n",
            length);
        return false;
    }
    OnControlMessage(controlMessage);
    return true;
}

bool MirelRdpClientWindow::ReadMessage() {
    constexpr size_t headerSize = PipeMessageHeader::Size;
    while (readEnd - readStart < headerSize) {
        if (!ReadMore()) {
            LogPrintf("[MirelRdpClientWindow]   read error 1\n");
            return false;
        }
    }

    const uint8_t* header = readBuffer.data() + readStart;
    const int32_t length = wire::ReadI32(header + PipeMessageHeader::LengthOffset);
    const uint16_t channel = wire::ReadU16(header + PipeMessageHeader::ChannelOffset);
    if (length > MaxMessageLength) {
        LogPrintf("[MirelRdpClientWindow]   read overflow 2\n");
        return false;
    }
    if (length < 0) {
        return false;
    }
    const size_t size = static_cast<size_t>(length);

    if (readBuffer.size() - readStart < size) {
        // Room for the whole message behind what is already read: moving it
        // to the front is often enough, and the buffer only ever grows, so
        // that the next reads still take a whole chunk. An accepted length
        // may still be more than memory allows; that ends the reader like a
        // refused length rather than the host.
        std::memmove(readBuffer.data(), readBuffer.data() + readStart, readEnd - readStart);
        readEnd -= readStart;
        readStart = 0;
        try {
            if (readBuffer.size() < size) {
                readBuffer.resize(size);
            }
        } catch (const std::bad_alloc&) {
            LogPrintf("[MirelRdpClientWindow]   read overflow 3: no memory for a message of %llu bytes\n",
                      static_cast<unsigned long long>(size));
            return false;
        }
    }
    while (readEnd - readStart < size) {
        if (!ReadMore()) {
            LogPrintf("[MirelRdpClientWindow]   read error 2\n");
            return false;
        }
    }

    const uint8_t* message = readBuffer.data() + readStart;
    // A length below the header's size still uses up the whole header.
    readStart += std::max(size, headerSize);
    if (channel == 0 && sendQueue.Empty() && readBuffer.size() == size && readEnd == size) {
        // The buffer grew for this control message alone: hand it over
        // rather than copy a large message.
        try {
            readBuffer.swap(controlMessage);
            readBuffer.resize(ReadChunkSize);
        } catch (const std::bad_alloc&) {
            LogPrintf(
                "[MirelRdpClientWindow]   read overflow 3: no memory for a new read buffer of %llu bytes "
                "after a channel-0 message of %llu\n",
                static_cast<unsigned long long>(ReadChunkSize), static_cast<unsigned long long>(size));
            return false;
        }
        readStart = 0;
        readEnd = 0;
        OnControlMessage(controlMessage);
        return true;
    }
    if (!Route(message, length, channel)) {
        return false;
    }
    ShrinkReadBufferAfterLargeMessage();
    return true;
}

void MirelRdpClientWindow::ShrinkReadBufferAfterLargeMessage() {
    // A buffer that grew into a mapping of its own for a large message goes
    // back once the message is through, so that it does not hold its memory
    // until the run ends.
    const size_t unrouted = readEnd - readStart;
    if (readBuffer.capacity() < LargeBlockBytes || unrouted > ReadChunkSize) {
        return;
    }
    try {
        LargeBuffer smaller(ReadChunkSize);
        std::memcpy(smaller.data(), readBuffer.data() + readStart, unrouted);
        readBuffer.swap(smaller);
        readStart = 0;
        readEnd = unrouted;
    } catch (const std::bad_alloc&) {
        // The large buffer simply stays.
    }
}

}  // namespace mirel_rdp
