#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/peer_packet.h"

namespace mirel_rdp::kit {

// The packets that a correct sender makes of `data` (a pipe message, or its
// gzip stream with FlagCompressed in `extraFlags`): payloads of at most
// MaxFragmentPayload bytes at their offsets, the first carrying the size of
// `data`, the last the count of packets.
inline std::vector<std::vector<uint8_t>> CutIntoPackets(uint16_t channel, const std::vector<uint8_t>& data,
                                                        uint16_t extraFlags = 0) {
    std::vector<std::vector<uint8_t>> packets;
    const size_t count = (data.size() + MaxFragmentPayload - 1) / MaxFragmentPayload;
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = i * MaxFragmentPayload;
        const size_t slice = std::min(data.size() - offset, static_cast<size_t>(MaxFragmentPayload));
        PeerPacketHeader header;
        header.length = static_cast<int32_t>(PeerPacketHeader::Size + slice);
        header.channel = channel;
        header.offset = static_cast<int32_t>(offset);
        header.flags = extraFlags;
        header.sizeOrCount = 0;
        if (i == 0) {
            header.flags |= FlagFirst;
            header.sizeOrCount = static_cast<int32_t>(data.size());
        }
        if (i + 1 == count) {
            header.flags |= FlagLast;
            header.sizeOrCount = static_cast<int32_t>(count);
        }
        std::vector<uint8_t> packet(PeerPacketHeader::Size);
        WritePeerPacketHeader(packet.data(), header);
        packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                      data.begin() + static_cast<std::ptrdiff_t>(offset + slice));
        packets.push_back(std::move(packet));
    }
    return packets;
}

}  // namespace mirel_rdp::kit
