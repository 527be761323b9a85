#pragma once

#include <cstdint>

#include "protocol/byte_order.h"

namespace mirel_rdp {

// Every packet exchanged with the peer: this 16-byte little-endian header,
// then the payload, one contiguous block of `length` bytes.
struct PeerPacketHeader {
    static constexpr int32_t Size = 16;
    static constexpr int32_t LengthOffset = 0;
    static constexpr int32_t ChannelOffset = 4;
    static constexpr int32_t FlagsOffset = 6;
    static constexpr int32_t OffsetOffset = 8;
    static constexpr int32_t SizeOrCountOffset = 12;

    int32_t length = 0;
    uint16_t channel = 0;
    uint16_t flags = 0;
    // Position of the payload within the data being sent (the gzip stream
    // when compressed).
    int32_t offset = 0;
    // The packet count on a last packet, the total data size on a first
    // packet that is not also last, 0 otherwise.
    int32_t sizeOrCount = 0;
};

inline constexpr uint16_t FlagFirst = 1;
inline constexpr uint16_t FlagLast = 2;
inline constexpr uint16_t FlagCompressed = 4;

// Payload bytes per packet, and the length above which a message is
// compressed before it is cut into packets.
inline constexpr int32_t MaxFragmentPayload = 1120;
inline constexpr int32_t MaxPacketLength = PeerPacketHeader::Size + MaxFragmentPayload;

// Both need 16 readable (writable) bytes at `at`; callers check that first.
inline PeerPacketHeader ReadPeerPacketHeader(const uint8_t* at) {
    PeerPacketHeader header;
    header.length = wire::ReadI32(at + PeerPacketHeader::LengthOffset);
    header.channel = wire::ReadU16(at + PeerPacketHeader::ChannelOffset);
    header.flags = wire::ReadU16(at + PeerPacketHeader::FlagsOffset);
    header.offset = wire::ReadI32(at + PeerPacketHeader::OffsetOffset);
    header.sizeOrCount = wire::ReadI32(at + PeerPacketHeader::SizeOrCountOffset);
    return header;
}

inline void WritePeerPacketHeader(uint8_t* at, const PeerPacketHeader& header) {
    wire::WriteI32(at + PeerPacketHeader::LengthOffset, header.length);
    wire::WriteU16(at + PeerPacketHeader::ChannelOffset, header.channel);
    wire::WriteU16(at + PeerPacketHeader::FlagsOffset, header.flags);
    wire::WriteI32(at + PeerPacketHeader::OffsetOffset, header.offset);
    wire::WriteI32(at + PeerPacketHeader::SizeOrCountOffset, header.sizeOrCount);
}

}  // namespace mirel_rdp
