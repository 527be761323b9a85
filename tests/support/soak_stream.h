#pragma once

// The messages of the soak, made and checked the same way by mrdp-soak-server
// and by the soak test. Header only: the server program is built from its
// own sources alone.
//
// Every byte of a message follows from its header, so a receiver checks a
// message whole, byte for byte, without being told what was sent:
// - stream messages, channels 1 to 31: type = the sending run's tag, id = the
//   message's number on its channel within that run;
// - bursts from the test host, channel 0, type 8: "SOAKBRST", then bytes
//   from the id;
// - commands from the test host, channel 0, type 8: "SOAKCMD " and a word.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mirel_rdp::soak {

inline constexpr uint16_t PeerType = 8;
inline constexpr int FirstStreamChannel = 1;
inline constexpr int LastStreamChannel = 31;
inline constexpr size_t HeaderSize = 16;
inline constexpr char CommandPrefix[] = "SOAKCMD ";
inline constexpr char BurstPrefix[] = "SOAKBRST";
inline constexpr size_t PrefixSize = 8;
// What every log text of the soak server starts with.
inline constexpr char ReportPrefix[] = "soak: ";

// splitmix64's finaliser: every bit of the input moves every bit of the
// output.
inline uint64_t Mix(uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

inline uint64_t StreamKey(uint16_t channel, uint16_t tag, uint32_t number, uint32_t length) {
    return Mix(Mix((uint64_t{channel} << 48) | (uint64_t{tag} << 32) | number) ^ length);
}

inline uint64_t BurstKey(uint32_t id, uint32_t length) {
    return Mix(Mix(0xB0B0000000000000ull | id) ^ length);
}

// Half the keys give text that gzip shrinks well (runs of 64 equal letters),
// the other half bytes that it cannot shrink.
inline bool Compressible(uint64_t key) {
    return (Mix(key ^ 0xC0C0) & 1) != 0;
}

// The bytes [offset, offset + size) of the body that `key` stands for.
inline void BodyBytes(uint64_t key, size_t offset, uint8_t* out, size_t size) {
    const bool text = Compressible(key);
    const size_t block = text ? 64 : 8;
    size_t at = 0;
    while (at < size) {
        const size_t position = offset + at;
        const uint64_t value = Mix(key + position / block);
        const size_t inBlock = position % block;
        const size_t take = std::min(block - inBlock, size - at);
        for (size_t i = 0; i < take; ++i) {
            out[at + i] = text ? static_cast<uint8_t>('a' + (value & 7))
                               : static_cast<uint8_t>(value >> (8 * (inBlock + i)));
        }
        at += take;
    }
}

// Whether `body` is exactly the body that `key` stands for.
inline bool BodyMatches(uint64_t key, size_t offset, const uint8_t* body, size_t size) {
    uint8_t expected[4096];
    for (size_t at = 0; at < size; at += sizeof expected) {
        const size_t take = std::min(sizeof expected, size - at);
        BodyBytes(key, offset + at, expected, take);
        if (std::memcmp(expected, body + at, take) != 0) {
            return false;
        }
    }
    return true;
}

inline void PutU16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline uint16_t GetU16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t GetU32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

inline std::vector<uint8_t> Header(uint32_t length, uint16_t channel, uint16_t type, uint32_t id) {
    std::vector<uint8_t> message(HeaderSize);
    std::memcpy(message.data(), "MCTL", 4);
    PutU32(message.data() + 4, length);
    PutU16(message.data() + 8, channel);
    PutU16(message.data() + 10, type);
    PutU32(message.data() + 12, id);
    return message;
}

inline std::vector<uint8_t> StreamMessage(uint16_t channel, uint16_t tag, uint32_t number, uint32_t length) {
    std::vector<uint8_t> message = Header(length, channel, tag, number);
    message.resize(length);
    BodyBytes(StreamKey(channel, tag, number, length), 0, message.data() + HeaderSize, length - HeaderSize);
    return message;
}

inline std::vector<uint8_t> BurstMessage(uint32_t id, uint32_t length) {
    std::vector<uint8_t> message = Header(length, 0, PeerType, id);
    message.resize(length);
    std::memcpy(message.data() + HeaderSize, BurstPrefix, PrefixSize);
    const size_t rest = HeaderSize + PrefixSize;
    BodyBytes(BurstKey(id, length), 0, message.data() + rest, length - rest);
    return message;
}

inline std::vector<uint8_t> CommandMessage(const std::string& command) {
    std::vector<uint8_t> message =
        Header(static_cast<uint32_t>(HeaderSize + PrefixSize + command.size()), 0, PeerType, 0);
    message.insert(message.end(), CommandPrefix, CommandPrefix + PrefixSize);
    message.insert(message.end(), command.begin(), command.end());
    return message;
}

}  // namespace mirel_rdp::soak
