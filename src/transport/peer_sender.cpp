/*
 * Turns one outgoing pipe message into packets for the peer and hands them to the observer on the
 * calling thread. A message too long for one packet is first compressed with a deflate state on
 * loan. If that yields no stream, the original bytes are cut up instead, so a failed compression
 * costs bandwidth but not the message.
 */
#include "transport/peer_sender.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "transport/compression_pool.h"
#include "transport/parallel_gzip.h"
#include "transport/peer_packet.h"
#include "transport/shared_compression_pool.h"

namespace mirel_rdp {

int GzipCompress(const uint8_t* input, int32_t n, DeflateStates& own, LargeBuffer& output) {
    // The caller waits for the stream at once: only blocks are worth the pool.
    const std::shared_ptr<CompressionPool> pool =
        n >= ParallelGzipThreshold ? SharedCompressionPool() : nullptr;
    ParallelGzip gzip = ParallelGzip::Start(pool.get(), input, n, own);
    return gzip ? gzip.Finish(own, output) : -1;
}

void SendPackets(IMRDPClientObserver& observer, uint16_t channel, const uint8_t* data, size_t size,
                 bool compressed) {
    std::array<uint8_t, MaxPacketLength> packet;
    size_t sent = 0;
    int32_t index = 0;
    // For 2500 bytes the slices are 1120, 1120 and 260 at offsets 0, 1120 and 2240; the first
    // packet carries the size 2500, the second 0, the last the count 3. With size 0 no packet goes
    // out.
    while (sent < size) {
        const size_t slice = std::min(size - sent, static_cast<size_t>(MaxFragmentPayload));
        const bool last = sent + slice == size;
        ++index;
        std::memcpy(packet.data() + PeerPacketHeader::Size, data + sent, slice);

        PeerPacketHeader header;
        header.length = static_cast<int32_t>(slice) + PeerPacketHeader::Size;
        header.channel = channel;
        header.offset = static_cast<int32_t>(sent);
        header.flags = compressed ? FlagCompressed : 0;
        if (index == 1) {
            header.flags |= FlagFirst;
            header.sizeOrCount = static_cast<int32_t>(size);
        }
        // Must follow the first-packet case: a message of one packet has both flags, and its count
        // 1 replaces the size.
        if (last) {
            header.flags |= FlagLast;
            header.sizeOrCount = index;
        }
        WritePeerPacketHeader(packet.data(), header);
        // The next pass overwrites this buffer, so the bytes handed over hold only until the call
        // returns.
        observer.onSendData(channel, reinterpret_cast<const char*>(packet.data()), header.length, 0);
        sent += slice;
    }
}

// No lock: packets of two calls on two threads may interleave in the host's
// stream, and the host may block in onSendData.
void MirelRdpClient::SendToPeer(const uint8_t* message, int32_t length) {
    if (length < PipeMessageHeader::ChannelOffset + 2) {
        LogPrintf("[MirelRdpClient] send, message too short %d\n", length);
        return;
    }
    if (!observer) {
        return;
    }
    // The channel labels every packet, also those of a gzip stream, whose
    // bytes no longer show it.
    const uint16_t channel = wire::ReadU16(message + PipeMessageHeader::ChannelOffset);
    LargeBuffer gzip;
    bool compressed = false;
    // The loan's scope closes before any packet is sent, so it does not last through a blocking
    // onSendData. Exactly 1120 bytes still go uncompressed, as one packet.
    if (length > MaxFragmentPayload) {
        const DeflateStatesLoan loan(compressionPoolLease);
        if (loan.States() == nullptr) {
            LogPrintf("[MirelRdpClient] compress, out of memory\n");
        } else {
            compressed = GzipCompress(message, length, *loan.States(), gzip) == 0;
        }
    }
    if (compressed) {
        SendPackets(*observer, channel, gzip.data(), gzip.size(), true);
    } else {
        SendPackets(*observer, channel, message, static_cast<size_t>(length), false);
    }
}

}  // namespace mirel_rdp
