#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "relay_rounds.h"

namespace mirel_rdp::bench {

// The sending half of a relay program: writes one round's messages on
// channel 1 in batches of about a megabyte, as fast as `write` takes them,
// or at the round's rate: then in a burst every millisecond. `batch` is
// kept between rounds. False once a write fails.
bool WriteRound(const RelayRound& round, std::vector<uint8_t>& batch,
                const std::function<bool(const uint8_t* bytes, size_t size)>& write);

}  // namespace mirel_rdp::bench
