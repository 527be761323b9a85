#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "client/calling_thread.h"
#include "client/log.h"
#include "client/mirel_rdp_client_window.h"
#include "platform/wait_objects.h"

namespace mirel_rdp {

// Off the worker thread, the message joins the pending writes, and the
// first message after the worker took the last batch posts the task that
// writes them: a burst of messages costs one wake and one write per run.
void MirelRdpClientWindow::SendToServer(const uint8_t* bytes, int32_t length) {
    if (platform::CurrentThreadId() == workerThreadId) {
        WriteToServer(bytes, length);
        return;
    }
    if (length <= 0) {
        return;
    }
    const size_t size = static_cast<size_t>(length);
    // The client's own reader thread never waits for room: the worker it
    // would wait for may be waiting for the reader.
    const bool mayWait = !calling_thread::IsThreadOf(this);
    switch (writeBudget.Take(size, mayWait, running)) {
        case WriteQueueBudget::Outcome::Taken:
            break;
        case WriteQueueBudget::Outcome::Full:
            LogPrintf("[MirelRdpClientWindow] write queue full, message dropped %d\n", length);
            return;
        case WriteQueueBudget::Outcome::Stopped:
            LogPrintf("[MirelRdpClientWindow] stopped while waiting, message dropped %d\n", length);
            return;
        case WriteQueueBudget::Outcome::RunEnded:
            LogPrintf("[MirelRdpClientWindow] run ended while waiting, message dropped %d\n", length);
            return;
    }
    bool postFlush = false;
    try {
        postFlush = pendingWrites.Append(bytes, size);
    } catch (const std::bad_alloc&) {
        writeBudget.Give(size);
        throw;
    }
    // Whether a server process is there is decided when the task runs: bytes
    // posted between two runs may still reach the next server process.
    if (postFlush && !PostTask([this] { FlushPendingWrites(); })) {
        DropPendingWrites();
    }
}

void MirelRdpClientWindow::FlushPendingWrites() {
    const std::vector<PendingWrites::Run>& runs = pendingWrites.Take();
    if (processHandles) {
        for (const PendingWrites::Run& run : runs) {
            WriteRun(run);
        }
    }
    writeBudget.Give(pendingWrites.Recycle());
}

// One write for the whole run; after a failure the writing goes on from the
// next message, so that every message that does not reach the server has
// its log line, as when each was written alone.
void MirelRdpClientWindow::WriteRun(const PendingWrites::Run& run) {
    const uint8_t* const runEnd = run.bytes.data() + run.bytes.size();
    const uint8_t* next = run.bytes.data();
    const uint8_t* messageEnd = run.bytes.data();
    for (const uint32_t messageLength : run.lengths) {
        messageEnd += messageLength;
        while (next < messageEnd) {
            uint32_t put = 0;
            const size_t want = std::min<size_t>(static_cast<size_t>(runEnd - next), UINT32_MAX);
            if (!platform::WriteToPipe(processHandles->writePipe, next, static_cast<uint32_t>(want), put)) {
                LogPrintf("[MirelRdpClientWindow]   write error 1\n");
                next = messageEnd;
                break;
            }
            next += put;
        }
    }
}

void MirelRdpClientWindow::DropPendingWrites() {
    writeBudget.Give(pendingWrites.Drop());
}

void MirelRdpClientWindow::WriteToServer(const uint8_t* bytes, int32_t length) {
    if (length <= 0 || !processHandles) {
        return;
    }
    int32_t written = 0;
    while (written < length) {
        uint32_t put = 0;
        if (!platform::WriteToPipe(processHandles->writePipe, bytes + written,
                                   static_cast<uint32_t>(length - written), put)) {
            LogPrintf("[MirelRdpClientWindow]   write error 1\n");
            return;
        }
        written += static_cast<int32_t>(put);
    }
}

}  // namespace mirel_rdp
