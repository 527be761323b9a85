#include <memory>
#include <new>
#include <vector>

#include "client/calling_thread.h"
#include "client/log.h"
#include "client/mirel_rdp_client_window.h"
#include "platform/wait_objects.h"

namespace mirel_rdp {

void MirelRdpClientWindow::SendToServer(const uint8_t* bytes, int32_t length) {
    if (platform::CurrentThreadId() == workerThreadId) {
        WriteToServer(bytes, length);
        return;
    }
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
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
    // Whether a server process is there is decided when the task runs: one
    // posted between two runs may still reach the next server process.
    WriteBufferPool::Buffer* kept = nullptr;
    try {
        kept = writeBuffers.Take(bytes, size);
    } catch (const std::bad_alloc&) {
        writeBudget.Give(size);
        throw;
    }
    if (kept != nullptr) {
        // Two pointers fit into the task itself, so posting allocates
        // nothing. A task destroyed unrun leaves its buffer to the pool,
        // which goes with the client.
        const bool posted = PostTask([this, kept] {
            const std::vector<uint8_t>& keptBytes = kept->Bytes();
            if (processHandles) {
                WriteToServer(keptBytes.data(), static_cast<int32_t>(keptBytes.size()));
            }
            writeBudget.Give(keptBytes.size());
            writeBuffers.Give(kept);
        });
        if (!posted) {
            writeBudget.Give(size);
            writeBuffers.Give(kept);
        }
        return;
    }
    std::shared_ptr<std::vector<uint8_t>> copy;
    try {
        copy = std::make_shared<std::vector<uint8_t>>(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        writeBudget.Give(size);
        throw;
    }
    const bool posted = PostTask([this, copy] {
        if (processHandles) {
            WriteToServer(copy->data(), static_cast<int32_t>(copy->size()));
        }
        writeBudget.Give(copy->size());
    });
    if (!posted) {
        writeBudget.Give(size);
    }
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
