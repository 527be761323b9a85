#include "transport/mirel_rdp_channel.h"

#include <cstddef>
#include <new>

#include "client/log.h"
#include "protocol/byte_order.h"
#include "transport/peer_packet.h"

namespace mirel_rdp {
namespace {

// Counters of a hostile stream may pass 2^31; they wrap instead of
// overflowing.
int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t WrappingSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int RefuseBuffer(int32_t offset, int32_t payload) {
    LogPrintf("[rdp_client]  recv buffer error %d,%d\n", offset, payload);
    return -1;
}

}  // namespace

int MirelRdpChannel::AppendFragment(const uint8_t* packet) {
    const int32_t length = wire::ReadI32(packet + PeerPacketHeader::LengthOffset);
    // The rest of the header lies outside a packet this short.
    if (length < PeerPacketHeader::Size) {
        return RefuseBuffer(0, WrappingSub(length, PeerPacketHeader::Size));
    }
    const PeerPacketHeader header = ReadPeerPacketHeader(packet);
    const int32_t payload = length - PeerPacketHeader::Size;

    if (header.flags & FlagFirst) {
        const int32_t announced = (header.flags & FlagLast) ? payload : header.sizeOrCount;
        recvCount = 0;
        recvBytes = 0;
        buffer.clear();
        if (announced < 0 || announced > MaxAnnouncedSize) {
            // Nothing that follows may be appended to the previous message.
            expectSize = 0;
            intact = false;
            return RefuseBuffer(header.offset, payload);
        }
        expectSize = announced;
        intact = true;
    }

    if (header.offset < 0 ||
        static_cast<int64_t>(header.offset) + payload > static_cast<int64_t>(expectSize)) {
        return RefuseBuffer(header.offset, payload);
    }

    // Only a payload that continues the bytes received so far is stored: a
    // correct sender cuts its data in order, without gaps or overlap.
    if (intact && static_cast<size_t>(header.offset) == buffer.size()) {
        const uint8_t* bytes = packet + PeerPacketHeader::Size;
        try {
            buffer.insert(buffer.end(), bytes, bytes + payload);
        } catch (const std::bad_alloc&) {
            intact = false;
            return RefuseBuffer(header.offset, payload);
        }
    } else if (payload > 0) {
        intact = false;
    }
    recvBytes = WrappingAdd(recvBytes, payload);
    recvCount = WrappingAdd(recvCount, 1);

    if (!(header.flags & FlagLast)) {
        return 0;
    }

    // The count decides first, so a lost packet is reported as lost even
    // though it also left a gap.
    expectCount = header.sizeOrCount;
    const bool complete = intact && buffer.size() == static_cast<size_t>(expectSize);
    intact = false;
    if (recvCount != expectCount) {
        LogPrintf("[rdp_client]  recv lost %d-%d=%d\n", expectCount, recvCount,
                  WrappingSub(expectCount, recvCount));
        return -2;
    }
    if (!complete) {
        LogPrintf("[rdp_client]  recv damaged %d,%d\n", static_cast<int32_t>(buffer.size()), expectSize);
        return -2;
    }
    return 1;
}

}  // namespace mirel_rdp
