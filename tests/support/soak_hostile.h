#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace mirel_rdp::test_support {

// A few packets of one kind that a hostile peer might send on a stream
// channel (1 to 31). None makes a message the client may deliver, so a
// receiver that checks every message sees nothing of them; each buffer is
// as long as its length field says, and never shorter than a header.
std::vector<std::vector<uint8_t>> HostileStreamPackets(std::mt19937_64& random, uint16_t channel);

// The same on channel 0, and also whole messages that the client must stop
// there (disk requests, replies) or pass on as a peer's (control codes,
// type 8 of a stranger).
std::vector<std::vector<uint8_t>> HostileChannelZeroPackets(std::mt19937_64& random);

}  // namespace mirel_rdp::test_support
