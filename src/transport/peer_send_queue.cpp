#include "transport/peer_send_queue.h"

#include <new>
#include <utility>

#include "client/mirel_rdp_client.h"
#include "transport/compression_pool.h"
#include "transport/parallel_gzip.h"
#include "transport/peer_packet.h"
#include "transport/peer_sender.h"
#include "transport/shared_compression_pool.h"

namespace mirel_rdp {

// One message below the block size compressed as one stream on a pool
// thread: byte for byte what the reader thread would have made.
struct PeerSendQueue::Compression {
    // Guards the fields below: the pool thread that compresses and the reader.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    int result = -1;
    std::vector<uint8_t> stream;
};

PeerSendQueue::PeerSendQueue(MirelRdpClient& client) : client(client) {}

// The pool's threads may still read a message's bytes: each waits for its
// compression before it goes.
PeerSendQueue::~PeerSendQueue() {
    while (!waiting.empty()) {
        Waiting& front = waiting.front();
        if (front.stream) {
            std::unique_lock<std::mutex> guard(front.stream->lock);
            front.stream->finished.wait(guard, [&] { return front.stream->done; });
        }
        waiting.pop_front();
    }
}

bool PeerSendQueue::WorthStarting(uint16_t channel, int32_t length) {
    if (channel == 0 || length <= MaxFragmentPayload || static_cast<size_t>(length) > MaxBytes ||
        client.observer == nullptr) {
        return false;
    }
    if (!poolAsked) {
        pool = SharedCompressionPool();
        poolAsked = true;
    }
    return pool != nullptr;
}

// The entry takes its place in the queue before any pool thread is given its
// bytes: from there it waits for its compression before it goes, and no
// allocation that fails later can free it under a pool thread. A message
// whose compression cannot be started is compressed by the reader as it
// passes on.
bool PeerSendQueue::Add(const uint8_t* message, int32_t length, uint16_t channel) {
    const size_t size = static_cast<size_t>(length);
    try {
        Waiting entry;
        entry.channel = channel;
        entry.message.assign(message, message + size);
        waiting.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return false;
    }
    waitingBytes += size;
    StartCompression(waiting.back());
    return true;
}

void PeerSendQueue::StartCompression(Waiting& entry) {
    const int32_t length = static_cast<int32_t>(entry.message.size());
    if (!WorthStarting(entry.channel, length)) {
        return;
    }
    try {
        if (length >= ParallelGzipThreshold) {
            entry.blocks = ParallelGzip::Start(*pool, entry.message.data(), length);
            return;
        }
        auto stream = std::make_shared<Compression>();
        // A moved vector keeps its storage, so the bytes stay where they are
        // until the entry, having waited for this task, goes.
        const uint8_t* bytes = entry.message.data();
        if (pool->Post([stream, bytes, length] {
                std::vector<uint8_t> out;
                const int result = SingleStreamGzip(bytes, length, out);
                std::lock_guard<std::mutex> guard(stream->lock);
                stream->result = result;
                stream->stream = std::move(out);
                stream->done = true;
                stream->finished.notify_all();
            })) {
            entry.stream = std::move(stream);
        }
    } catch (const std::bad_alloc&) {
        // Nothing was posted: every allocation here comes before the post,
        // and Post answers false for its own.
    }
}

bool PeerSendQueue::Done(const Waiting& front) const {
    if (front.blocks) {
        return front.blocks->Done();
    }
    if (front.stream) {
        std::lock_guard<std::mutex> guard(front.stream->lock);
        return front.stream->done;
    }
    return true;
}

void PeerSendQueue::PassOnFront() {
    Waiting front = std::move(waiting.front());
    waiting.pop_front();
    waitingBytes -= front.message.size();
    const int32_t length = static_cast<int32_t>(front.message.size());
    const uint16_t channel = front.channel;
    if (channel == 0) {
        client.OnControlMessage(front.message);
        return;
    }
    std::vector<uint8_t> stream;
    int compressed = -1;
    if (front.blocks) {
        compressed = front.blocks->Finish(stream);
    } else if (front.stream) {
        std::unique_lock<std::mutex> guard(front.stream->lock);
        front.stream->finished.wait(guard, [&] { return front.stream->done; });
        compressed = front.stream->result;
        stream = std::move(front.stream->stream);
    } else {
        // Nothing was started for it (no pool, or it did not pay): the
        // reader's own way, compression included.
        client.SendToPeer(front.message.data(), length);
        return;
    }
    if (client.observer == nullptr) {
        return;
    }
    if (compressed == 0) {
        SendPackets(*client.observer, channel, stream.data(), stream.size(), true);
    } else {
        SendPackets(*client.observer, channel, front.message.data(), front.message.size(), false);
    }
}

void PeerSendQueue::PassOnReady() {
    while (!waiting.empty() && Done(waiting.front())) {
        PassOnFront();
    }
}

void PeerSendQueue::PassOnOldest() {
    if (!waiting.empty()) {
        PassOnFront();
    }
    PassOnReady();
}

void PeerSendQueue::PassOnAll() {
    while (!waiting.empty()) {
        PassOnFront();
    }
}

}  // namespace mirel_rdp
