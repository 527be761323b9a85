#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "host/server_input_queue.h"
#include "platform/process.h"
#include "queue/message_que_base.h"
#include "transport/large_buffer.h"
#include "transport/read_ahead_queue.h"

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
    bool AdmitPeerPacket(std::unique_lock<std::mutex>& recvGuard, int channel, int32_t packetLength) override;
    void DeliverPeerMessage(const uint8_t* bytes, int32_t length) override;

    // The server loop, on the worker thread.
    void run() override;

    // The messages for the server process, bounded; any thread appends, the
    // worker writes.
    ServerInputQueue inputQueue;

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
    LargeBuffer readBuffer;
    size_t readStart = 0;
    size_t readEnd = 0;
    // Reader thread only: the channel-0 message being dispatched.
    LargeBuffer controlMessage;
    // Reader thread only: messages read and not yet passed on, compressed
    // on the pool meanwhile.
    ReadAheadQueue sendQueue{*this};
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
    // Gives back a read buffer that grew for one large message, keeping
    // what is not yet routed.
    void ShrinkReadBufferAfterLargeMessage();
    // One whole message to the peer or the dispatch, in its place behind
    // the messages that wait.
    bool Route(const uint8_t* message, int32_t length, uint16_t channel);

    // One message into inputQueue; on the worker it is written at once as
    // far as the pipe takes it, elsewhere the first of a burst posts the
    // task that writes.
    void QueueForServer(const uint8_t* bytes, int32_t length, ServerInputQueue::Source source);
    // Worker thread: writes what waits until the pipe is full; then the
    // waits watch the pipe for room.
    void WritePending();
    void InputWritable() override;
    // Worker thread, at a stop: writes what waits for as long as the server
    // takes it, within a bound.
    void HandOverBeforeStop();
    // Worker thread: drops what the server did not take, with one line
    // that says why.
    void DropQueuedInput(const char* why);
    // The packets that came while no server program was up, for the line
    // that counts them; host threads in RecvPacket, StartServer and Release.
    void CountPacketWhileDown(int32_t length);
    void ReportPacketsWhileDown();
    std::atomic<uint64_t> packetsWhileDown{0};
    std::atomic<uint64_t> bytesWhileDown{0};
    // Worker thread only: a write failed in this run; the server's input is
    // gone.
    bool inputFailed = false;

    // Clears running and wakes the worker without waiting for it; a later
    // StopServer or Release from a host thread joins it.
    void AskStop();
    // AskStop, then joins the worker (and so the reader); host threads only.
    void StopAndJoin();
    // The worker's pause between two runs, whatever arrives meanwhile;
    // false when a stop ended it.
    bool PauseBeforeRelaunch();

    // Serialises StartServer, StopServer and Release made by host threads
    // outside observer callbacks; never taken by the client's own threads.
    std::mutex lifecycleLock;
};

}  // namespace mirel_rdp
