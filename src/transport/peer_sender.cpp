#define ZLIB_CONST
#include "transport/peer_sender.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "transport/compression_pool.h"
#include "transport/gzip_wrapper.h"
#include "transport/parallel_gzip.h"
#include "transport/peer_packet.h"
#include "transport/shared_compression_pool.h"
#include "transport/thread_deflater.h"

namespace mirel_rdp {

int GzipCompress(const uint8_t* input, int32_t n, std::vector<uint8_t>& output) {
    if (n >= ParallelGzipThreshold) {
        if (const std::shared_ptr<CompressionPool> pool = SharedCompressionPool()) {
            if (const auto blocks = ParallelGzip::Start(*pool, input, n)) {
                return blocks->Finish(output);
            }
        }
    }
    return SingleStreamGzip(input, n, output);
}

int SingleStreamGzip(const uint8_t* input, int32_t n, std::vector<uint8_t>& output) {
    const size_t room = static_cast<size_t>(n) + CompressionRoom;
    try {
        output.resize(room);
    } catch (const std::bad_alloc&) {
        LogPrintf("[MirelRdpClient] compress, out of memory\n");
        return -1;
    }
    z_stream* stream = FreshDeflater(GzipWindowBits);
    if (stream == nullptr) {
        LogPrintf("[MirelRdpClient] compress, deflateInit2 error\n");
        return -1;
    }
    stream->next_in = input;
    stream->avail_in = static_cast<uInt>(n);
    stream->next_out = output.data();
    stream->avail_out = static_cast<uInt>(room);
    const int result = deflate(stream, Z_FINISH);
    output.resize(stream->total_out);
    // A stream that ran out of room has no trailer at its end; its last four
    // bytes match n only by chance, which the unfinished result rules out.
    if (result != Z_STREAM_END || output.size() < GzipTrailerSize ||
        wire::ReadU32(output.data() + output.size() - GzipTrailerSize) != static_cast<uint32_t>(n)) {
        LogPrintf("[MirelRdpClient] compress, size check error\n");
        return -1;
    }
    return 0;
}

void SendPackets(IMRDPClientObserver& observer, uint16_t channel, const uint8_t* data, size_t size,
                 bool compressed) {
    std::array<uint8_t, MaxPacketLength> packet;
    size_t sent = 0;
    int32_t index = 0;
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
        if (last) {
            header.flags |= FlagLast;
            header.sizeOrCount = index;
        }
        WritePeerPacketHeader(packet.data(), header);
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
    std::vector<uint8_t> stream;
    if (length > MaxFragmentPayload && GzipCompress(message, length, stream) == 0) {
        SendPackets(*observer, channel, stream.data(), stream.size(), true);
    } else {
        SendPackets(*observer, channel, message, static_cast<size_t>(length), false);
    }
}

}  // namespace mirel_rdp
