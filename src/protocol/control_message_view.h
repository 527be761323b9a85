#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "protocol/byte_order.h"

namespace mirel_rdp {

// Bounds-checked reads of a channel-0 message from the server process. The
// offsets in a message are the server process's word; every read is checked
// against the bytes actually received, never against the header's length.
class ControlMessageView {
public:
    explicit ControlMessageView(std::span<const uint8_t> message)
        : bytes(message.data()), size(message.size()) {}

    // The 32-bit field at byte `at`; false when the message ends before it.
    bool Field(size_t at, int32_t& value) const {
        if (at > size || size - at < 4) {
            return false;
        }
        value = wire::ReadI32(bytes + at);
        return true;
    }

    // The zero-terminated string at `offset` in the string area that begins
    // at byte `area`; false when it starts outside the message or has no
    // zero byte before the message ends.
    bool String(size_t area, int32_t offset, const char*& text) const {
        if (offset < 0 || area > size || static_cast<size_t>(offset) >= size - area) {
            return false;
        }
        const uint8_t* start = bytes + area + static_cast<size_t>(offset);
        if (std::memchr(start, 0, static_cast<size_t>(bytes + size - start)) == nullptr) {
            return false;
        }
        text = reinterpret_cast<const char*>(start);
        return true;
    }

    // The bytes from `start` to `end` of the area at byte `area`; false when
    // the range is reversed or leaves the message.
    bool Text(size_t area, int32_t start, int32_t end, const uint8_t*& text) const {
        if (start < 0 || end < start || area > size || static_cast<size_t>(end) > size - area) {
            return false;
        }
        text = bytes + area + static_cast<size_t>(start);
        return true;
    }

    size_t Size() const { return size; }

private:
    const uint8_t* bytes;
    size_t size;
};

}  // namespace mirel_rdp
