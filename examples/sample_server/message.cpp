/*
 * Builds and parses messages as byte vectors with little-endian numbers. MessageBuilder starts
 * with a zeroed header, appends fields in call order, and fills in the total size in Finish.
 * MessageReader checks bounds on each read and clears good on the first failure; nothing here sets
 * it again, so a caller can read several fields and check once at the end.
 */
#include "message.h"

#include <cstring>

namespace sample_server {

namespace {

// Lowest byte first on any machine: 0x11223344 is stored as 44 33 22 11. The four bytes must
// already exist.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

}  // namespace

MessageBuilder::MessageBuilder(uint16_t channel, uint16_t type, int32_t id) : bytes(HeaderSize, 0) {
    std::memcpy(bytes.data(), "MCTL", 4);
    // Channel in the low half, type in the high half: channel 1 and type 2 give 0x00020001.
    PutU32(bytes, 8, channel | (static_cast<uint32_t>(type) << 16));
    PutU32(bytes, 12, static_cast<uint32_t>(id));
}

MessageBuilder& MessageBuilder::U32(uint32_t value) {
    bytes.resize(bytes.size() + 4);
    PutU32(bytes, bytes.size() - 4, value);
    return *this;
}

MessageBuilder& MessageBuilder::U64(uint64_t value) {
    U32(static_cast<uint32_t>(value));
    return U32(static_cast<uint32_t>(value >> 32));
}

MessageBuilder& MessageBuilder::String(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return *this;
}

// Length first and no terminating zero, unlike String, so the text may contain zero bytes.
MessageBuilder& MessageBuilder::Text(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

MessageBuilder& MessageBuilder::Bytes(const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return *this;
}

std::vector<uint8_t> MessageBuilder::Finish() {
    // The size counts the header too and is known only now. The bytes are then moved out, so the
    // builder is spent.
    PutU32(bytes, 4, static_cast<uint32_t>(bytes.size()));
    return std::move(bytes);
}

MessageReader::MessageReader(const Message& message) : bytes(message.bytes) {}

uint32_t MessageReader::U32At(size_t offset) {
    // Subtracting after the first test avoids a wrap-around that offset + 4 could have. With 20
    // bytes, offset 16 passes and 17 fails.
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        good = false;
        return 0;
    }
    return GetU32(bytes, offset);
}

uint32_t MessageReader::U32() {
    const uint32_t value = U32At(at);
    at += 4;
    return value;
}

uint64_t MessageReader::U64() {
    // A statement of its own, so the low half is surely read before the high one.
    const uint64_t low = U32();
    return low | (static_cast<uint64_t>(U32()) << 32);
}

std::string MessageReader::Text() {
    const uint32_t size = U32();
    // The length is compared with what is left before any text is copied, so an oversized one
    // costs no memory.
    if (!good || at > bytes.size() || bytes.size() - at < size) {
        good = false;
        return {};
    }
    std::string text(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
    return text;
}

// The field holds an offset into the string area: 5 with an area at 32 means byte 37.
std::string MessageReader::StringAt(size_t fieldOffset, size_t areaStart) {
    const size_t start = areaStart + U32At(fieldOffset);
    if (!good || start >= bytes.size()) {
        good = false;
        return {};
    }
    const auto* first = bytes.data() + start;
    // The search stops at the end of the message; a string without its zero is an error, not cut
    // short.
    const auto* zero = static_cast<const uint8_t*>(std::memchr(first, 0, bytes.size() - start));
    if (!zero) {
        good = false;
        return {};
    }
    return std::string(first, zero);
}

}  // namespace sample_server
