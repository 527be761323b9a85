/*
 * Builds benchmark messages that are the same on each run: the generator is seeded from the size
 * and kind alone, the whole buffer is filled, and the header then overwrites its start. The
 * channel is not in the seed, so messages differing only in channel share their body.
 */
#include "bench_messages.h"

#include <random>

#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp::bench {

std::vector<uint8_t> MakeMessage(int32_t size, bool compressible, uint16_t channel) {
    std::vector<uint8_t> message(static_cast<size_t>(size));
    // Unsigned arithmetic wraps, so a large size cannot overflow; the added 1 gives the two kinds
    // different seeds at the same size.
    std::mt19937 random(static_cast<uint32_t>(size) * 2654435761u + (compressible ? 1 : 0));
    if (compressible) {
        // Words from a small vocabulary: compresses to roughly a quarter, as
        // file contents and screen text typically do.
        static const char* const words[] = {"remote ", "desktop ", "frame ", "cursor ", "window ",
                                            "session ", "share ", "disk ", "0123 ", "pixel "};
        size_t at = 0;
        while (at < message.size()) {
            const char* word = words[random() % 10];
            for (const char* c = word; *c && at < message.size(); ++c) {
                message[at++] = static_cast<uint8_t>(*c);
            }
        }
    } else {
        for (auto& byte : message) {
            byte = static_cast<uint8_t>(random());
        }
    }
    // A message too short for a header stays plain filler.
    if (size >= PipeMessageHeader::Size) {
        wire::WriteU32(message.data(), PipeMessageHeader::Magic);
        wire::WriteI32(message.data() + PipeMessageHeader::LengthOffset, size);
        wire::WriteU16(message.data() + PipeMessageHeader::ChannelOffset, channel);
        wire::WriteU16(message.data() + PipeMessageHeader::TypeOffset, 0);
        wire::WriteI32(message.data() + PipeMessageHeader::IdOffset, 0);
    }
    return message;
}

}  // namespace mirel_rdp::bench
