#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sample_server {

inline constexpr size_t HeaderSize = 16;
inline constexpr uint32_t MaxMessageLength = 0xC800000;
inline constexpr uint16_t ReplyFlag = 0x8000;

// The channel-0 types that the client sends or reads. A reply carries the
// request's type with ReplyFlag set.
enum MessageType : uint16_t {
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

// One whole message as it travels on the pipes: the 16-byte little-endian
// header ("MCTL", length, channel, type, id) followed by the body.
struct Message {
    uint16_t channel = 0;
    uint16_t type = 0;
    int32_t id = 0;
    std::vector<uint8_t> bytes;  // header included
};

// Writes the header and then whatever is appended, in order; Finish fills
// in the length.
class MessageBuilder {
public:
    MessageBuilder(uint16_t channel, uint16_t type, int32_t id);
    MessageBuilder& U32(uint32_t value);
    MessageBuilder& U64(uint64_t value);
    // The bytes and a zero byte: one string of a channel-0 string area.
    MessageBuilder& String(std::string_view text);
    // A 32-bit byte count and the bytes: the texts of this sample's channel-1
    // messages.
    MessageBuilder& Text(std::string_view text);
    MessageBuilder& Bytes(const uint8_t* data, size_t size);
    std::vector<uint8_t> Finish();

private:
    std::vector<uint8_t> bytes;
};

// Reads a received message without trusting it: a read outside the message
// answers 0 or an empty string and marks the reader failed, so a handler
// reads everything and checks ok() once.
class MessageReader {
public:
    // Sequential reads start right after the header.
    explicit MessageReader(const Message& message);

    uint32_t U32();
    uint64_t U64();
    std::string Text();
    // Channel-0 strings: the 32-bit field at fieldOffset holds the string's
    // offset from areaStart, and the string runs to its zero byte.
    uint32_t U32At(size_t offset);
    std::string StringAt(size_t fieldOffset, size_t areaStart);

    bool ok() const { return good; }

private:
    const std::vector<uint8_t>& bytes;
    size_t at = HeaderSize;
    bool good = true;
};

}  // namespace sample_server
