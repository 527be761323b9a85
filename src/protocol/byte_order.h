#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Little-endian wire fields, read and written through memcpy so that no byte
// pointer is ever cast to a wider type. Callers check bounds before the call.
namespace mirel_rdp::wire {

inline uint16_t ReadU16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t ReadU32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

inline int32_t ReadI32(const uint8_t* at) {
    const uint32_t value = ReadU32(at);
    int32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

inline void WriteU16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void WriteU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

inline void WriteI32(uint8_t* at, int32_t value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteU32(at, bits);
}

}  // namespace mirel_rdp::wire
