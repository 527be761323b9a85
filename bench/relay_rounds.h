#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel_rdp::bench {

// One round of the relay benchmark: `count` messages of one shape, written by
// the generator on one control code and checked by the consumer. Both
// programs get the same list of rounds and go through it in order.
struct RelayRound {
    int32_t size = 0;
    bool compressible = true;
    uint32_t count = 0;
    // Messages per second the generator keeps to; 0: as fast as it can.
    uint32_t rate = 0;
};

// "SIZE/KIND/COUNT" or "SIZE/KIND/COUNT/RATE", KIND "compressible" or
// "random".
bool ParseRound(const std::string& text, RelayRound& round);
std::string FormatRound(const RelayRound& round);

inline constexpr uint16_t RelayChannel = 1;
inline constexpr uint16_t ControlCodeType = 7;
inline constexpr uint16_t ServerLogType = 11;
// Every report of the consumer starts with this text.
inline constexpr char ReportPrefix[] = "relay-check ";

// The messages of one shape: all are the shape's base message, with their
// sequence number in the round written into the id field, so that the
// consumer can tell a lost, repeated or reordered message from a good one.
class RoundMessages {
public:
    RoundMessages(int32_t size, bool compressible);

    const std::vector<uint8_t>& Base() const { return base; }
    // Writes message `sequence` (Base().size() bytes) to `into`.
    void Write(uint32_t sequence, uint8_t* into) const;
    // Empty when `message` is message `sequence`, else what is wrong.
    std::string Check(uint32_t sequence, const uint8_t* message, size_t size) const;

private:
    std::vector<uint8_t> base;
};

// A channel-0 log text message (type 11) carrying `text`.
std::vector<uint8_t> ServerLogMessage(const std::string& text);

}  // namespace mirel_rdp::bench
