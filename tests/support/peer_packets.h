#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "transport/peer_packet.h"

namespace mirel_rdp::test_support {

// One peer packet with the given header fields; `length` is set from the
// payload.
std::vector<uint8_t> MakePacket(uint16_t channel, uint16_t flags, int32_t offset, int32_t sizeOrCount,
                                const std::vector<uint8_t>& payload);

// The header of a recorded packet; the packet must be 16 bytes or longer.
PeerPacketHeader HeaderOf(const std::vector<uint8_t>& packet);

// The payloads of the packets, joined in order.
std::vector<uint8_t> JoinPayloads(const std::vector<std::vector<uint8_t>>& packets);

// A whole pipe message of `length` bytes (at least 16) on `channel`, with a
// body from `seed`: compressible text when `compressible`, else
// pseudo-random bytes that deflate cannot shrink.
std::vector<uint8_t> MakePipeMessage(uint16_t channel, int32_t length, uint32_t seed, bool compressible);

// Decodes a whole gzip stream with zlib directly; empty on any error.
std::vector<uint8_t> GunzipWithZlib(std::span<const uint8_t> stream);

// A gzip stream, with zlib directly, of `size` zero bytes.
std::vector<uint8_t> GzipZeros(size_t size);

// A gzip stream, with zlib directly, of a whole pipe message of `length`
// bytes on `channel` (type MsgPeerRequest, so that it may come from a peer on
// channel 0 too) whose body is zeros.
std::vector<uint8_t> GzipZeroMessage(uint16_t channel, int32_t length);

// A gzip stream, with zlib directly, of the given bytes.
std::vector<uint8_t> GzipWithZlib(const std::vector<uint8_t>& data);

}  // namespace mirel_rdp::test_support
