// Arbitrary packet sequences on arbitrary channels into RecvPacket.
//
// Input: packet records as fuzzing::NextPacketRecord reads them; short and
// negative length fields stay possible.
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
    fuzzing::PacketRecord record;
    while (fuzzing::NextPacketRecord(data, size, at, record)) {
        client.RecvPacket(record.channel, reinterpret_cast<const char*>(record.packet.data()));
    }
    for (const auto& message : client.delivered) {
        observer.sink ^= fuzzing::Touch(message.data(), message.size());
    }
    return 0;
}
