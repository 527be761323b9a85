#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "host/pending_writes.h"
#include "host/write_queue_budget.h"
#include "platform/process.h"
#include "queue/message_que_base.h"
#include "transport/peer_send_queue.h"

namespace mirel_rdp {

// The object that createNew hands out: the client core, its task queue (not
// reachable through the public type) and the state of the server process.
class MirelRdpClientWindow : public MirelRdpClient, private MessageQueBase {
public:
    explicit MirelRdpClientWindow(IMRDPClientObserver* observer);
    ~MirelRdpClientWindow() override;

    void StartServer(const char* commandLine, bool asUser) override;
    void StopServer() override;
    void Release() override;
    void SendToServer(const uint8_t* bytes, int32_t length) override;
    void WriteToServer(const uint8_t* bytes, int32_t length) override;

    // The server loop, on the worker thread.
    void run() override;

    // The bytes that write tasks hold, bounded: taken by the posting threads,
    // given back by the worker thread.
    WriteQueueBudget writeBudget;

    // Reader thread body for one server process.
    void ReadLoop();
    // Routes the next whole message from the server process, reading only
    // when the buffer holds none; false to stop reading.
    bool ReadMessage();

    // Written by StartServer before the worker exists; read by the worker.
    std::string commandLine;
    bool asUser = false;
    // Written only by the worker thread; read by the reader thread during its
    // own life, which lies inside the set's presence, and by write tasks.
    std::shared_ptr<platform::ProcessHandleSet> processHandles;
    // Worker thread only.
    std::shared_ptr<std::thread> readerThread;
    // Reader thread only: what the server wrote and is not yet routed lies
    // in readBuffer from readStart to readEnd.
    std::vector<uint8_t> readBuffer;
    size_t readStart = 0;
    size_t readEnd = 0;
    // Reader thread only: the channel-0 message being dispatched.
    std::vector<uint8_t> controlMessage;
    // Reader thread only: messages read and not yet passed on, compressed
    // on the pool meanwhile.
    PeerSendQueue sendQueue{*this};
    // Written by the worker at the start of each server loop, read by any
    // thread in SendToServer.
    std::atomic<uint32_t> workerThreadId{0};
    // Set by the reader thread as it ends, after it has set wakeEvent;
    // cleared by the worker thread before it starts the next reader.
    std::atomic<bool> readerEnded{false};

private:
    // Reads what the pipe holds into the free end of readBuffer, first
    // moving what is not yet routed to its front; false at the end. While
    // messages wait in sendQueue it takes only what is there, and passes on
    // the oldest of them when nothing is.
    bool ReadMore();
    // One whole message to the peer or the dispatch, in its place behind
    // the messages that wait.
    bool Route(const uint8_t* message, int32_t length, uint16_t channel);

    // The worker's task that writes everything pending.
    void FlushPendingWrites();
    void WriteRun(const PendingWrites::Run& run);
    // Drops everything pending: a flush task could not be posted.
    void DropPendingWrites();

    // The messages for the server process that wait for the worker; a flush
    // task is queued whenever it is not empty.
    PendingWrites pendingWrites;

    // Clears running and wakes the worker without waiting for it; a later
    // StopServer or Release from a host thread joins it.
    void AskStop();
    // AskStop, then joins the worker (and so the reader); host threads only.
    void StopAndJoin();

    // Serialises StartServer, StopServer and Release made by host threads
    // outside observer callbacks; never taken by the client's own threads.
    std::mutex lifecycleLock;
};

}  // namespace mirel_rdp
