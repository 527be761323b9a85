#pragma once

#include <cstdint>

#include "protocol/byte_order.h"

namespace mirel_rdp {

// Every message on the server pipes, and every message relayed to or from
// the peer, starts with this 16-byte little-endian header.
struct PipeMessageHeader {
    static constexpr int32_t Size = 16;
    static constexpr int32_t MagicOffset = 0;
    static constexpr int32_t LengthOffset = 4;
    static constexpr int32_t ChannelOffset = 8;
    static constexpr int32_t TypeOffset = 10;
    static constexpr int32_t IdOffset = 12;
    // "MCTL" as a little-endian word.
    static constexpr uint32_t Magic = 0x4C54434D;

    uint32_t magic = Magic;
    int32_t length = 0;
    uint16_t channel = 0;
    uint16_t type = 0;
    int32_t id = 0;
};

// The largest message that the reader accepts and the largest inflated peer
// message: 200 MiB.
inline constexpr int32_t MaxMessageLength = 0xC800000;

// Marks a reply; the low 15 bits are the type of the request it answers.
inline constexpr uint16_t MsgReplyFlag = 0x8000;

enum PipeMessageType : uint16_t {
    MsgCreateDisk = 1,
    MsgDestoryDisk = 2,
    MsgCreateRemoteDisk = 3,
    MsgDestoryRemoteDisk = 4,
    MsgDestoryDisks = 5,
    MsgDestoryRemoteDisks = 6,
    MsgControlCode = 7,
    MsgPeerRequest = 8,
    MsgAddSharedDirectory = 9,
    MsgRemoveSharedDirectory = 10,
    MsgServerLog = 11,
};

// Where the string area of a channel-0 message begins, by type; string
// fields hold offsets from there.
inline constexpr int32_t StringAreaOffset = 32;              // types 1, 2, 3, 4, 10, 0x8001, 0x8002
inline constexpr int32_t AddSharedDirectoryStringArea = 36;  // type 9
inline constexpr int32_t ServerLogTextArea = 28;             // type 11

// Both need 16 readable (writable) bytes at `at`; callers check that first.
inline PipeMessageHeader ReadPipeMessageHeader(const uint8_t* at) {
    PipeMessageHeader header;
    header.magic = wire::ReadU32(at + PipeMessageHeader::MagicOffset);
    header.length = wire::ReadI32(at + PipeMessageHeader::LengthOffset);
    header.channel = wire::ReadU16(at + PipeMessageHeader::ChannelOffset);
    header.type = wire::ReadU16(at + PipeMessageHeader::TypeOffset);
    header.id = wire::ReadI32(at + PipeMessageHeader::IdOffset);
    return header;
}

inline void WritePipeMessageHeader(uint8_t* at, const PipeMessageHeader& header) {
    wire::WriteU32(at + PipeMessageHeader::MagicOffset, header.magic);
    wire::WriteI32(at + PipeMessageHeader::LengthOffset, header.length);
    wire::WriteU16(at + PipeMessageHeader::ChannelOffset, header.channel);
    wire::WriteU16(at + PipeMessageHeader::TypeOffset, header.type);
    wire::WriteI32(at + PipeMessageHeader::IdOffset, header.id);
}

}  // namespace mirel_rdp
