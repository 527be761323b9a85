#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "client/boundary.h"
#include "client/calling_thread.h"
#include "client/repeated_lines.h"
#include "mirel_rdp/IMRDPClient.h"
#include "platform/foreign_exception.h"
#include "transport/large_buffer.h"
#include "transport/shared_compression_pool.h"

namespace mirel_rdp {

class MirelRdpChannel;
class MirelRdpClient;

// The observer that the client's own code is given: each of its calls is one
// CallObserver of the client, so that code which takes an observer (the
// packet sender) reaches the host's through the one door too.
class ObserverDoor final : public IMRDPClientObserver {
public:
    explicit ObserverDoor(MirelRdpClient& client) : client(client) {}

    void onStart() override;
    void onSendData(int channel, const char* packet, int length, int reserved) override;
    void onStop() override;
    void afterCreateDisk(const char* name, int result) override;
    void afterDestoryDisk(const char* name, int result) override;
    void onCreateRemoteDisk(const char* first, const char* second, const char* third) override;
    void onDestoryRemoteDisk(const char* first, const char* second) override;
    void afterDestoryDisks() override;
    void onDestoryRemoteDisks() override;
    void onLog(const char* text, int length) override;

private:
    MirelRdpClient& client;
};

inline constexpr int ChannelCount = 32;

// The client core: observer, channel table, request ids, and the operations
// that need no server process (requests, dispatch, the peer transport).
class MirelRdpClient : public IMRDPClient {
public:
    explicit MirelRdpClient(IMRDPClientObserver* observer);
    MirelRdpClient(const MirelRdpClient&) = delete;
    MirelRdpClient& operator=(const MirelRdpClient&) = delete;

    // IMRDPClient
    void RecvPacket(int channel, const char* packet) override;
    void Release() override;
    int CreateDisk(const char* first, const char* second) override;
    int DestoryDisk(const char* name) override;
    void DestoryDisks(const char* reason) override;
    void SendControlCode(unsigned char code) override;
    int AddSharedDirectory(const char* name, const char* path) override;
    int RemoveSharedDirectory(const char* name, const char* path) override;

    // The client's own virtual operations, after the host's ten.
    virtual ~MirelRdpClient();
    // One whole pipe message for the server process; any thread; the bytes
    // are copied or written before it returns.
    virtual void SendToServer(const uint8_t* bytes, int32_t length) = 0;
    // Worker thread only: blocks until the bytes are in the pipe or a write
    // fails.
    virtual void WriteToServer(const uint8_t* bytes, int32_t length) = 0;
    // Reader thread: one whole channel-0 message from the server process.
    virtual void OnControlMessage(std::span<const uint8_t> message);

    // The receive path's two steps toward the server process. Before a
    // packet is taken, with recvGuard held: false drops it. It may let
    // recvGuard go while it waits, and holds it again when it returns. The
    // core alone takes every packet.
    virtual bool AdmitPeerPacket(std::unique_lock<std::mutex>& recvGuard, int channel, int32_t packetLength);
    // A whole message reassembled from the peer, under recvLock; never
    // waits. The core alone hands it to SendToServer.
    virtual void DeliverPeerMessage(const uint8_t* bytes, int32_t length);

    // One whole pipe message to the peer through onSendData, on the calling
    // thread.
    void SendToPeer(const uint8_t* message, int32_t length);
    // Every call into the observer goes through here: none without one; the
    // call counts as inside a callback for the lifecycle refusals; and an
    // exception that leaves the observer stops here, as one line on the
    // debugger output: one of our own runtime's in the catch, another
    // runtime's (an MSVC-built host's) in the platform's frame below it.
    // False when there is no observer.
    template <typename Call>
    bool CallObserver(Call&& call) noexcept {
        if (hostObserver == nullptr) {
            return false;
        }
        struct Context {
            IMRDPClientObserver& observer;
            Call& call;
        } context{*hostObserver, call};
        const calling_thread::ObserverCallScope insideObserver;
        const bool foreign = platform::CallStoppingForeignExceptions(
            [](void* opaque) {
                Context& inside = *static_cast<Context*>(opaque);
                try {
                    inside.call(inside.observer);
                } catch (...) {
                    ObserverThrew(ReasonOfCurrentException());
                }
            },
            &context);
        if (foreign) {
            ObserverThrew("an exception of another C++ runtime");
        }
        return true;
    }
    // The log sink's target: the line to onLog, or to the debugger output
    // when there is no observer.
    void WriteLog(const char* text, int32_t length);
    // The line for an exception stopped in CallObserver.
    static void ObserverThrew(const char* reason) noexcept;
    // The current request id; advances the counter (wrapping at 2^32).
    int32_t TakeRequestId();
    // Host threads: returns once no thread is inside RecvPacket.
    void WaitForCallersToLeave();
    // Under recvLock: drops the oldest partial messages beyond the bound.
    void BoundPartialMessages();

    // Declared first, so that it goes last, after every buffer of this
    // client and of the window around it.
    LargeBlockLease largeBlockLease;
    // The host's observer, reached only through CallObserver; never
    // changes, read by every thread.
    IMRDPClientObserver* const hostObserver;
    ObserverDoor observerDoor{*this};
    // The door when the host gave an observer, else null; never changes,
    // read by every thread.
    IMRDPClientObserver* const observer;
    // Exactly 32 entries, and the channels in them; touched only under
    // recvLock.
    std::vector<std::shared_ptr<MirelRdpChannel>> channels;
    // Serialises RecvPacket: taken by every host thread that feeds packets,
    // never while one waits for room.
    std::mutex recvLock;
    // Partial messages of all channels together; under recvLock.
    size_t partialBytes = 0;
    // Numbers the messages as they start, so that the oldest partial one
    // is known; under recvLock.
    uint64_t messagesStarted = 0;
    // Threads inside RecvPacket: any host thread adds itself; Release
    // waits until none is left before the client goes.
    std::atomic<uint32_t> callersInside{0};
    // Lines that may come once per message or packet; any thread.
    RepeatedLines repeatedLines;
    // Touched only by the host's one requesting thread at a time.
    int32_t nextRequestId = 1;
    // Keeps the process-wide compression pool while this client lives; the
    // last client's lease ends it.
    CompressionPoolLease compressionPoolLease;
};

}  // namespace mirel_rdp
