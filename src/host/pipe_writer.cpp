#include <memory>
#include <vector>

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
    // Whether a server process is there is decided when the task runs: one
    // posted between two runs may still reach the next server process.
    if (WriteBufferPool::Buffer* kept = writeBuffers.Take(bytes, size)) {
        // Two pointers fit into the task itself, so posting allocates
        // nothing. A task destroyed unrun leaves its buffer to the pool,
        // which goes with the client.
        const bool posted = PostTask([this, kept] {
            if (processHandles) {
                WriteToServer(kept->Bytes().data(), static_cast<int32_t>(kept->Bytes().size()));
            }
            writeBuffers.Give(kept);
        });
        if (!posted) {
            writeBuffers.Give(kept);
        }
        return;
    }
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes, bytes + size);
    PostTask([this, copy] {
        if (processHandles) {
            WriteToServer(copy->data(), static_cast<int32_t>(copy->size()));
        }
    });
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
