#include "transport/read_ahead_queue.h"

#include <new>
#include <utility>

#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "transport/compression_pool.h"
#include "transport/parallel_gzip.h"
#include "transport/peer_packet.h"
#include "transport/peer_sender.h"
#include "transport/shared_compression_pool.h"

namespace mirel_rdp {

ReadAheadQueue::ReadAheadQueue(MirelRdpClient& client) : client(client) {}

ReadAheadQueue::~ReadAheadQueue() = default;

bool ReadAheadQueue::WaitsForPool(uint16_t channel, int32_t length) {
    if (channel == 0 || length <= MaxFragmentPayload || static_cast<size_t>(length) > MaxMessageBytes ||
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
bool ReadAheadQueue::Add(const uint8_t* message, int32_t length, uint16_t channel) {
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

void ReadAheadQueue::StartCompression(Waiting& entry) {
    const int32_t length = static_cast<int32_t>(entry.message.size());
    if (!WaitsForPool(entry.channel, length)) {
        return;
    }
    const DeflateStatesLoan loan(client.compressionPoolLease);
    if (loan.States() != nullptr) {
        // A moved vector keeps its storage, so the bytes stay where they are
        // until the entry, having waited for its compression, goes.
        entry.compression = ParallelGzip::Start(pool.get(), entry.message.data(), length, *loan.States());
    }
}

bool ReadAheadQueue::Done(const Waiting& front) const {
    return !front.compression || front.compression.Done();
}

void ReadAheadQueue::PassOnFront() {
    Waiting front = std::move(waiting.front());
    waiting.pop_front();
    waitingBytes -= front.message.size();
    if (front.channel == 0) {
        client.OnControlMessage(front.message);
        return;
    }
    if (!front.compression) {
        // Nothing was started for it (no pool, or it did not pay): the
        // reader's own way, compression included.
        client.SendToPeer(front.message.data(), static_cast<int32_t>(front.message.size()));
        return;
    }
    LargeBuffer gzip;
    int compressed = -1;
    {
        const DeflateStatesLoan loan(client.compressionPoolLease);
        if (loan.States() == nullptr) {
            LogPrintf("[MirelRdpClient] compress, out of memory\n");
        } else {
            compressed = front.compression.Finish(*loan.States(), gzip);
        }
    }
    if (client.observer == nullptr) {
        return;
    }
    if (compressed == 0) {
        SendPackets(*client.observer, front.channel, gzip.data(), gzip.size(), true);
    } else {
        SendPackets(*client.observer, front.channel, front.message.data(), front.message.size(), false);
    }
}

void ReadAheadQueue::PassOnReady() {
    while (!waiting.empty() && Done(waiting.front())) {
        PassOnFront();
    }
}

void ReadAheadQueue::PassOnOldest() {
    if (!waiting.empty()) {
        PassOnFront();
    }
    PassOnReady();
}

void ReadAheadQueue::AdvanceWhileIdle() {
    PassOnReady();
    if (waiting.empty()) {
        return;
    }
    bool compressedOne = false;
    {
        const DeflateStatesLoan loan(client.compressionPoolLease);
        if (loan.States() != nullptr) {
            for (Waiting& entry : waiting) {
                if (entry.compression && entry.compression.CompressOneBlock(*loan.States())) {
                    compressedOne = true;
                    break;
                }
            }
        }
    }
    if (compressedOne) {
        PassOnReady();
    } else {
        PassOnOldest();
    }
}

void ReadAheadQueue::PassOnAll() {
    while (!waiting.empty()) {
        PassOnFront();
    }
}

}  // namespace mirel_rdp
