/*
 * Builds channel-0 requests as whole byte vectors. HeaderOnly makes a zero-filled message of the
 * final length and writes its header; the string requests go through BuildStringMessage, which
 * measures its strings first and then fills in offsets and text. The public string builders supply
 * the type and the byte positions of the fields, which must agree with the area start they pass
 * along.
 */
#include "protocol/request_builder.h"

#include <cstring>
#include <initializer_list>

#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp {
namespace {

// Every string-carrying request is 36 bytes plus its strings; where the area
// starts at 32 this leaves 4 zero bytes behind the last string.
constexpr size_t StringRequestFixedLength = 36;

// The length must be at least 16, since the header is written without a check; body bytes that no
// caller sets stay zero.
std::vector<uint8_t> HeaderOnly(uint16_t type, int32_t id, int32_t length) {
    std::vector<uint8_t> message(static_cast<size_t>(length), 0);
    PipeMessageHeader header;
    header.length = length;
    header.type = type;
    header.id = id;
    WritePipeMessageHeader(message.data(), header);
    return message;
}

// Strings go into the area one after another, each with its zero byte; the
// offset fields name them in order and the end field holds the bytes used.
std::vector<uint8_t> BuildStringMessage(uint16_t type, int32_t id, int32_t areaOffset,
                                        std::initializer_list<int32_t> offsetFields, int32_t endField,
                                        std::initializer_list<const char*> strings) {
    size_t used = 0;
    for (const char* text : strings) {
        // Checked after each string, so the sum stops at the first one that passes the limit; the
        // fixed part can still push the total over it below.
        used += std::strlen(text ? text : "") + 1;
        if (used > static_cast<size_t>(MaxMessageLength)) {
            return {};
        }
    }
    const size_t length = StringRequestFixedLength + used;
    if (length > static_cast<size_t>(MaxMessageLength)) {
        return {};
    }

    std::vector<uint8_t> message = HeaderOnly(type, id, static_cast<int32_t>(length));
    size_t at = 0;
    const int32_t* field = offsetFields.begin();
    for (const char* text : strings) {
        const char* bytes = text ? text : "";
        const size_t size = std::strlen(bytes) + 1;
        // For "ab" and "c" the offsets written are 0 and 3, the end field gets 5 and the message
        // is 36 + 5 = 41 bytes long. Each string needs its own offset field, as the list is
        // advanced without a check.
        wire::WriteI32(message.data() + *field++, static_cast<int32_t>(at));
        std::memcpy(message.data() + areaOffset + at, bytes, size);
        at += size;
    }
    wire::WriteI32(message.data() + endField, static_cast<int32_t>(at));
    return message;
}

}  // namespace

std::vector<uint8_t> BuildCreateDisk(int32_t id, const char* first, const char* second) {
    return BuildStringMessage(MsgCreateDisk, id, StringAreaOffset, {16, 20}, 24, {first, second});
}

std::vector<uint8_t> BuildDestoryDisk(int32_t id, const char* name) {
    return BuildStringMessage(MsgDestoryDisk, id, StringAreaOffset, {16}, 20, {name});
}

std::vector<uint8_t> BuildDestoryDisks(int32_t id) {
    return HeaderOnly(MsgDestoryDisks, id, PipeMessageHeader::Size);
}

std::vector<uint8_t> BuildControlCode(int32_t id, uint8_t code) {
    std::vector<uint8_t> message = HeaderOnly(MsgControlCode, id, PipeMessageHeader::Size + 4);
    wire::WriteU32(message.data() + PipeMessageHeader::Size, code);
    return message;
}

std::vector<uint8_t> BuildAddSharedDirectory(int32_t id, const char* first, const char* second) {
    return BuildStringMessage(MsgAddSharedDirectory, id, AddSharedDirectoryStringArea, {24, 28}, 32,
                              {first, second});
}

std::vector<uint8_t> BuildRemoveSharedDirectory(int32_t id, const char* first) {
    // Bytes 16 to 23 are not written and stay zero.
    return BuildStringMessage(MsgRemoveSharedDirectory, id, StringAreaOffset, {24}, 28, {first});
}

}  // namespace mirel_rdp
