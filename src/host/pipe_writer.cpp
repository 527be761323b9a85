// The way to the server program's input: every message joins inputQueue in
// the order it was completed, and the queue is written as far as the pipe
// takes it, never waiting in a write. A message that comes alone (into a
// queue that has been empty for ServerInputQueue::BurstGap or more) is
// written at once by the thread that completed it, unless another thread
// is writing, wherever the platform lets any thread write the pipe (not on
// Windows, where a write the pipe cannot take at once stays with the thread
// that started it): that saves the worker's wake-up where latency shows. The
// messages of a burst go to the worker, which writes all that gathered
// meanwhile in one write. A full pipe makes the worker's waits watch it for
// room beside the task queue and the wake event, so a stop always reaches
// the worker; what the server has not taken by then is dropped with one
// line, and its input is closed.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

#include "client/calling_thread.h"
#include "client/log.h"
#include "client/mirel_rdp_client_window.h"
#include "platform/server_input.h"
#include "platform/wait_objects.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp {

namespace {

int ChannelOf(const uint8_t* bytes, int32_t length) {
    return length >= 10 ? wire::ReadU16(bytes + 8) : -1;
}

}  // namespace

void MirelRdpClientWindow::SendToServer(const uint8_t* bytes, int32_t length) {
    QueueForServer(bytes, length,
                   calling_thread::IsThreadOf(this) ? ServerInputQueue::Source::OwnThread
                                                    : ServerInputQueue::Source::Request);
}

// On the worker the message joins the queue like any other, behind what
// waits: written at once it could cut into a message that the pipe took
// only in part.
void MirelRdpClientWindow::WriteToServer(const uint8_t* bytes, int32_t length) {
    QueueForServer(bytes, length, ServerInputQueue::Source::OwnThread);
}

void MirelRdpClientWindow::DeliverPeerMessage(const uint8_t* bytes, int32_t length) {
    QueueForServer(bytes, length,
                   calling_thread::IsThreadOf(this) ? ServerInputQueue::Source::OwnThread
                                                    : ServerInputQueue::Source::Peer);
}

void MirelRdpClientWindow::QueueForServer(const uint8_t* bytes, int32_t length,
                                          ServerInputQueue::Source source) {
    if (length <= 0) {
        return;
    }
    ServerInputQueue::Admission admission = ServerInputQueue::Admission::Closed;
    try {
        admission = inputQueue.Append(bytes, static_cast<size_t>(length), source);
    } catch (const std::bad_alloc&) {
        repeatedLines.Log(
            "[MirelRdpClientWindow] out of memory, message for the server dropped (channel %d, %d "
            "bytes)\n",
            ChannelOf(bytes, length), length);
        return;
    }
    const bool onWorker = platform::CurrentThreadId() == workerThreadId;
    switch (admission) {
        case ServerInputQueue::Admission::QueuedFirst:
        case ServerInputQueue::Admission::QueuedAlone:
            // Whether a server process is there is decided when the task
            // runs: bytes queued between two runs wait for the next one. A
            // refused post means a stop, whose teardown drops them.
            if (onWorker) {
                WritePending();
            } else if (admission == ServerInputQueue::Admission::QueuedFirst || !WriteAtOnce()) {
                PostTask([this] { WritePending(); });
            }
            break;
        case ServerInputQueue::Admission::Queued:
            if (onWorker) {
                WritePending();
            }
            break;
        case ServerInputQueue::Admission::OverLimit:
            if (source == ServerInputQueue::Source::Request) {
                repeatedLines.Log(
                    "[MirelRdpClientWindow] request dropped: the server program has not read the "
                    "requests before it (channel %d, %d bytes)\n",
                    ChannelOf(bytes, length), length);
            } else {
                repeatedLines.Log(
                    "[MirelRdpClientWindow] write queue full, message from a callback dropped "
                    "(channel %d, %d bytes)\n",
                    ChannelOf(bytes, length), length);
            }
            break;
        case ServerInputQueue::Admission::Closed:
            repeatedLines.Log(
                "[MirelRdpClientWindow] no server program is up, message dropped (channel %d, %d "
                "bytes)\n",
                ChannelOf(bytes, length), length);
            break;
    }
}

MirelRdpClientWindow::InputProgress MirelRdpClientWindow::WriteWhatFitsLocked() {
    // Between two runs the bytes wait for the next server process.
    if (writableInput == nullptr) {
        return InputProgress::NoInput;
    }
    if (inputFailed) {
        DropQueuedInputLocked("its input is closed");
        return InputProgress::NoInput;
    }
    for (;;) {
        size_t size = 0;
        const uint8_t* next = inputQueue.NextBytes(size);
        if (next == nullptr) {
            return InputProgress::AllWritten;
        }
        uint32_t written = 0;
        uint32_t error = 0;
        const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
        switch (platform::WriteServerInput(*writableInput, next, want, written, error)) {
            case platform::InputWrite::Wrote:
                inputQueue.Wrote(written);
                break;
            case platform::InputWrite::Busy:
                return InputProgress::Busy;
            case platform::InputWrite::Failed:
                // The pipe's reader is gone: nothing more of this run can be
                // written.
                repeatedLines.Log("[MirelRdpClientWindow]   write error 1\n");
                inputFailed = true;
                DropQueuedInputLocked("its input is closed");
                return InputProgress::NoInput;
        }
    }
}

void MirelRdpClientWindow::WritePending() {
    HeldLines heldLines;
    const std::lock_guard<std::mutex> guard(inputWriterLock);
    watchedInput = WriteWhatFitsLocked() == InputProgress::Busy ? writableInput : nullptr;
}

bool MirelRdpClientWindow::WriteAtOnce() {
    if (!platform::InputWritableFromAnyThread) {
        return false;
    }
    HeldLines heldLines;
    std::unique_lock<std::mutex> guard(inputWriterLock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return false;
    }
    return WriteWhatFitsLocked() == InputProgress::AllWritten;
}

void MirelRdpClientWindow::InputWritable() {
    WritePending();
}

void MirelRdpClientWindow::DropQueuedInput(const char* why) {
    HeldLines heldLines;
    watchedInput = nullptr;
    const std::lock_guard<std::mutex> guard(inputWriterLock);
    DropQueuedInputLocked(why);
}

void MirelRdpClientWindow::DropQueuedInputLocked(const char* why) {
    const ServerInputQueue::Dropped dropped = inputQueue.DropAll();
    if (dropped.messages != 0) {
        repeatedLines.Log(
            "[MirelRdpClientWindow] %llu messages (%llu bytes) that the server program had not taken "
            "dropped: %s\n",
            static_cast<unsigned long long>(dropped.messages), static_cast<unsigned long long>(dropped.bytes),
            why);
    }
}

}  // namespace mirel_rdp
