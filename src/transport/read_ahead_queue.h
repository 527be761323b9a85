#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "transport/large_buffer.h"
#include "transport/parallel_gzip.h"

namespace mirel_rdp {

class CompressionPool;
class MirelRdpClient;

// The messages that the reader thread has read from the server process and
// not yet passed on, in the order read, whatever their channel: those that
// need gzip are compressed on the pool meanwhile, so that the reader can read
// the next ones. Every message still leaves on the reader thread and in its
// place: packets for the peer (compressed or not) and channel-0 messages for
// the dispatch. See SEND_PIPELINE.md beside this file. Reader thread only.
class ReadAheadQueue {
public:
    // At most this many messages wait at once; a message waits when it is at
    // most MaxMessageBytes long, and while the bytes of those waiting stay
    // within MaxBytes: room for two of the largest, so that the reader
    // takes the next one while the one before is compressed.
    static constexpr size_t MaxMessages = 16;
    static constexpr size_t MaxMessageBytes = size_t{16} << 20;
    static constexpr size_t MaxBytes = 2 * MaxMessageBytes;

    explicit ReadAheadQueue(MirelRdpClient& client);
    ~ReadAheadQueue();
    ReadAheadQueue(const ReadAheadQueue&) = delete;
    ReadAheadQueue& operator=(const ReadAheadQueue&) = delete;

    bool Empty() const { return waiting.empty(); }
    // Whether a message of `length` bytes (at most MaxMessageBytes) must
    // wait for the oldest to leave before it may join.
    bool FullFor(int32_t length) const {
        return waiting.size() >= MaxMessages || waitingBytes + static_cast<size_t>(length) > MaxBytes;
    }
    // Whether a message of `length` bytes on `channel` is worth compressing
    // on the pool while the next ones are read: it needs gzip, fits the
    // bounds and there is a pool of several threads, which this asks the
    // process for on the first such message.
    bool WaitsForPool(uint16_t channel, int32_t length);

    // Copies the message in behind the others and starts its compression if
    // it needs one; false (nothing kept) when memory runs out for the copy.
    bool Add(const uint8_t* message, int32_t length, uint16_t channel);
    // Passes on every message at the front whose compression is done.
    void PassOnReady();
    // Waits for the front message, then passes on all that are ready.
    void PassOnOldest();
    // While the server writes nothing: passes on what is ready, else
    // compresses one block of the first waiting message that has one left
    // for the taking, else waits for the front message, whose blocks are
    // then all being compressed (about one block's time), and passes it on.
    // Between two calls the reader looks for more of the server's output.
    void AdvanceWhileIdle();
    void PassOnAll();

private:
    struct Waiting {
        uint16_t channel = 0;
        LargeBuffer message;
        // Empty for a message that leaves as it is, or that the reader
        // compresses as it passes on. Declared after the message, so that it
        // goes first: its destructor waits for the pool threads that still
        // read the message.
        ParallelGzip compression;
    };

    // Starts the entry's compression on the pool when it pays; otherwise
    // leaves the entry as it is.
    void StartCompression(Waiting& entry);
    bool Done(const Waiting& front) const;
    void PassOnFront();

    MirelRdpClient& client;
    // Asked for once, when a message first needs it.
    std::shared_ptr<CompressionPool> pool;
    bool poolAsked = false;
    std::deque<Waiting> waiting;
    size_t waitingBytes = 0;
};

}  // namespace mirel_rdp
