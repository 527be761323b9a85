#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "transport/mirel_rdp_channel.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {
namespace {

constexpr int GzipWindowBits = 31;
constexpr size_t GzipTrailerSize = 4;
// Deflate codes at most 258 bytes in two bits, so no stream inflates to more
// than 1032 times its own size.
constexpr uint64_t MaxInflateRatio = 1032;

// Hands on only a stream that inflates completely to the size its trailer
// gives: corrupted data never reaches the server process.
void InflateToServer(MirelRdpClient& client, const std::vector<uint8_t>& stream) {
    if (stream.size() < GzipTrailerSize) {
        LogPrintf("[MirelRdpClient] uncompress, stream too short %d\n", static_cast<int32_t>(stream.size()));
        return;
    }
    const uint32_t isize = wire::ReadU32(stream.data() + stream.size() - GzipTrailerSize);
    if (isize > static_cast<uint32_t>(MaxMessageLength)) {
        LogPrintf("[MirelRdpClient] uncompress, size too large %x\n", isize);
        return;
    }
    // Room for what the stream can produce at most: inflate then ends exactly
    // as with room for isize bytes, and a short stream that claims a large
    // size costs no more memory than its own bytes could fill.
    const uint32_t room =
        static_cast<uint32_t>(std::min<uint64_t>(isize, MaxInflateRatio * static_cast<uint64_t>(stream.size())));
    std::vector<uint8_t> output;
    try {
        // inflate refuses a null output pointer, which an empty vector has.
        output.resize(std::max<size_t>(room, 1));
    } catch (const std::bad_alloc&) {
        LogPrintf("[MirelRdpClient] uncompress, out of memory %x\n", isize);
        return;
    }
    z_stream inflater;
    std::memset(&inflater, 0, sizeof inflater);
    if (inflateInit2(&inflater, GzipWindowBits) != Z_OK) {
        LogPrintf("[MirelRdpClient]  init deflate error\n");
        return;
    }
    inflater.next_in = stream.data();
    inflater.avail_in = static_cast<uInt>(stream.size());
    inflater.next_out = output.data();
    inflater.avail_out = static_cast<uInt>(room);
    const int result = inflate(&inflater, Z_FINISH);
    const uLong produced = inflater.total_out;
    const uInt unread = inflater.avail_in;
    inflateEnd(&inflater);
    if (result != Z_STREAM_END || produced != isize || unread != 0) {
        LogPrintf("[MirelRdpClient] uncompress, inflate error %d, %d of %d\n", result,
                  static_cast<int32_t>(produced), static_cast<int32_t>(isize));
        return;
    }
    client.SendToServer(output.data(), static_cast<int32_t>(isize));
}

}  // namespace

void MirelRdpClient::RecvPacket(int channel, const char* packet) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
    if (channel == -1) {
        const int32_t length = wire::ReadI32(bytes + PeerPacketHeader::LengthOffset);
        if (length < PeerPacketHeader::ChannelOffset + 2) {
            LogPrintf("[rdp_client]  recv buffer error %d,%d\n", 0,
                      static_cast<int32_t>(static_cast<uint32_t>(length) - PeerPacketHeader::Size));
            return;
        }
        channel = wire::ReadU16(bytes + PeerPacketHeader::ChannelOffset);
    }
    if (channel < 0 || channel >= static_cast<int>(channels.size())) {
        return;
    }

    std::shared_ptr<MirelRdpChannel>& entry = channels[static_cast<size_t>(channel)];
    if (!entry) {
        entry = std::make_shared<MirelRdpChannel>();
    }
    MirelRdpChannel& state = *entry;
    if (state.AppendFragment(bytes) <= 0) {
        return;
    }

    // A completed packet has a whole header.
    const uint16_t flags = wire::ReadU16(bytes + PeerPacketHeader::FlagsOffset);
    if (flags & FlagCompressed) {
        InflateToServer(*this, state.buffer);
    } else {
        SendToServer(state.buffer.data(), state.expectSize);
    }
}

}  // namespace mirel_rdp
