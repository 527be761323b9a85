// Arbitrary packet sequences on arbitrary channels into RecvPacket.
//
// Input: records of [channel byte][16-bit little-endian size][size bytes].
// The channel byte maps to -2..37, so -1 (the header's channel) and channels
// outside the table occur. Each record becomes one packet of exactly `size`
// bytes; its length field is kept when it claims no more than that (short and
// negative lengths stay possible) and is set to `size` otherwise, since the
// host guarantees that a packet holds its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_client.h"
#include "protocol/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mirel_rdp;
    fuzzing::FuzzObserver observer;
    fuzzing::FuzzClient client(&observer);

    size_t at = 0;
    while (size - at >= 3) {
        const int channel = static_cast<int>(data[at] % 40) - 2;
        const size_t recordSize = wire::ReadU16(data + at + 1);
        at += 3;
        const size_t available = std::min(recordSize, size - at);
        // Room for the length field, which is read whatever it says.
        std::vector<uint8_t> packet(std::max<size_t>(available, 4), 0);
        if (available) {
            std::memcpy(packet.data(), data + at, available);
        }
        at += available;
        const int32_t claimed = wire::ReadI32(packet.data());
        if (claimed > static_cast<int32_t>(available)) {
            wire::WriteI32(packet.data(), static_cast<int32_t>(available));
        }
        client.RecvPacket(channel, reinterpret_cast<const char*>(packet.data()));
    }
    for (const auto& message : client.delivered) {
        observer.sink ^= fuzzing::Touch(message.data(), message.size());
    }
    return 0;
}
