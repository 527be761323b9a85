/*
 * Builds peer packets, pipe messages and gzip streams as test input, and takes packets and gzip
 * streams apart again. Packets and messages are laid out the same way: a buffer of the full size
 * is made, the body is filled in, and the header is written at its front. All gzip output goes
 * through one streaming helper, which takes its input as a list of repeated blocks, so a huge run
 * of zeros needs only one shared block in memory. ZLIB_CONST must be defined before zlib.h is
 * read, because it makes next_in a pointer to const, which the const inputs here need.
 */
#define ZLIB_CONST
#include "support/peer_packets.h"

#include <zlib.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "protocol/pipe_message.h"

namespace mirel_rdp::test_support {

std::vector<uint8_t> MakePacket(uint16_t channel, uint16_t flags, int32_t offset, int32_t sizeOrCount,
                                const std::vector<uint8_t>& payload) {
    // The length field counts the header too: with a 16-byte header, a payload of 10 bytes gives a
    // packet and a length of 26.
    std::vector<uint8_t> packet(PeerPacketHeader::Size + payload.size());
    PeerPacketHeader header;
    header.length = static_cast<int32_t>(packet.size());
    header.channel = channel;
    header.flags = flags;
    header.offset = offset;
    header.sizeOrCount = sizeOrCount;
    WritePeerPacketHeader(packet.data(), header);
    if (!payload.empty()) {
        std::memcpy(packet.data() + PeerPacketHeader::Size, payload.data(), payload.size());
    }
    return packet;
}

PeerPacketHeader HeaderOf(const std::vector<uint8_t>& packet) {
    // Checked first because the header reader gets only a pointer and cannot see how long the
    // packet is.
    if (packet.size() < static_cast<size_t>(PeerPacketHeader::Size)) {
        throw std::length_error("short packet");
    }
    return ReadPeerPacketHeader(packet.data());
}

std::vector<uint8_t> JoinPayloads(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> joined;
    for (const auto& packet : packets) {
        // Each packet must hold at least a whole header, since the start of the range is moved
        // past it without a check. A packet of just a header adds nothing.
        joined.insert(joined.end(), packet.begin() + PeerPacketHeader::Size, packet.end());
    }
    return joined;
}

// The same arguments give the same bytes, because mt19937 has a fixed sequence for a seed. A
// length equal to the header size gives a message without a body.
std::vector<uint8_t> MakePipeMessage(uint16_t channel, int32_t length, uint32_t seed, bool compressible) {
    if (length < PipeMessageHeader::Size) {
        throw std::invalid_argument("message shorter than its header");
    }
    std::vector<uint8_t> message(static_cast<size_t>(length));
    std::mt19937 random(seed);
    static const char* const words[] = {"disk ", "share ",   "channel ", "peer ",   "packet ",
                                        "gzip ", "message ", "server ",  "remote ", "local "};
    size_t at = PipeMessageHeader::Size;
    while (at < message.size()) {
        if (compressible) {
            // The size check inside the loop cuts the last word short, so the body ends exactly at
            // the requested length.
            for (const char* c = words[random() % 10]; *c && at < message.size(); ++c) {
                message[at++] = static_cast<uint8_t>(*c);
            }
        } else {
            message[at++] = static_cast<uint8_t>(random());
        }
    }
    PipeMessageHeader header;
    header.length = length;
    header.channel = channel;
    // The seed also marks the message: the id carries all of it, the type only its low 16 bits, so
    // seed 65537 gives type 1.
    header.type = static_cast<uint16_t>(seed);
    header.id = static_cast<int32_t>(seed);
    WritePipeMessageHeader(message.data(), header);
    return message;
}

std::vector<uint8_t> GunzipWithZlib(std::span<const uint8_t> stream) {
    z_stream inflater;
    std::memset(&inflater, 0, sizeof inflater);
    // 31 is the largest window (15 bits) plus 16, which makes zlib accept the gzip wrapper only,
    // not a zlib or raw stream.
    if (inflateInit2(&inflater, 31) != Z_OK) {
        return {};
    }
    std::vector<uint8_t> output;
    std::vector<uint8_t> chunk(64 * 1024);
    inflater.next_in = stream.data();
    inflater.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    // Input that stops early ends the loop as well: once inflate can make no progress it returns
    // Z_BUF_ERROR instead of Z_OK.
    while (result == Z_OK) {
        inflater.next_out = chunk.data();
        inflater.avail_out = static_cast<uInt>(chunk.size());
        result = inflate(&inflater, Z_NO_FLUSH);
        output.insert(output.end(), chunk.data(), inflater.next_out);
    }
    // Bytes left after the end of the stream count as an error, so a second gzip member is
    // refused. A valid stream of no bytes also gives an empty result, which callers cannot tell
    // from a failure.
    const bool whole = result == Z_STREAM_END && inflater.avail_in == 0;
    inflateEnd(&inflater);
    return whole ? output : std::vector<uint8_t>{};
}

namespace {

// One run of input for Deflate: `size` bytes at `data`, `repeat` times over.
struct DeflatePiece {
    const uint8_t* data;
    size_t size;
    size_t repeat;
};

// Feeds every round of every piece into one gzip stream. The last piece needs a repeat of at least
// 1, because only its last round finishes the stream; its size may be 0.
std::vector<uint8_t> Deflate(const std::vector<DeflatePiece>& pieces) {
    z_stream deflater;
    std::memset(&deflater, 0, sizeof deflater);
    if (deflateInit2(&deflater, 1, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::vector<uint8_t> output;
    std::vector<uint8_t> chunk(64 * 1024);
    for (size_t piece = 0; piece < pieces.size(); ++piece) {
        for (size_t round = 0; round < pieces[piece].repeat; ++round) {
            deflater.next_in = pieces[piece].data;
            deflater.avail_in = static_cast<uInt>(pieces[piece].size);
            const bool last = piece + 1 == pieces.size() && round + 1 == pieces[piece].repeat;
            const int flush = last ? Z_FINISH : Z_NO_FLUSH;
            int result;
            do {
                deflater.next_out = chunk.data();
                deflater.avail_out = static_cast<uInt>(chunk.size());
                result = deflate(&deflater, flush);
                // A full chunk means that more output may be waiting, so deflate is called again
                // before the next input is set. The final round goes on until Z_STREAM_END, when
                // the gzip trailer has been written too.
                output.insert(output.end(), chunk.data(), deflater.next_out);
            } while (deflater.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        }
    }
    deflateEnd(&deflater);
    return output;
}

constexpr size_t ZeroBlock = 1 << 20;

// Built at first use and kept until the program ends, so pieces may point into it freely.
const std::vector<uint8_t>& Zeros() {
    static const std::vector<uint8_t> zeros(ZeroBlock, 0);
    return zeros;
}

}  // namespace

std::vector<uint8_t> GzipZeros(size_t size) {
    if (size % ZeroBlock != 0) {
        throw std::invalid_argument("GzipZeros wants whole MiB");
    }
    // One block is fed again and again: 64 MiB is 64 rounds over the same 1 MiB.
    return Deflate({{Zeros().data(), ZeroBlock, size / ZeroBlock}});
}

std::vector<uint8_t> GzipZeroMessage(uint16_t channel, int32_t length) {
    if (length < PipeMessageHeader::Size) {
        throw std::invalid_argument("message shorter than its header");
    }
    uint8_t header[PipeMessageHeader::Size];
    PipeMessageHeader fields;
    fields.length = length;
    fields.channel = channel;
    fields.type = MsgPeerRequest;
    WritePipeMessageHeader(header, fields);
    const size_t body = static_cast<size_t>(length) - PipeMessageHeader::Size;
    // A length of 2 MiB + 100 leaves a body of 2 MiB + 84: two whole blocks, then 84 bytes. The
    // remainder comes last with a repeat of 1, so it finishes the stream even when it is 0 bytes
    // long.
    return Deflate({{header, sizeof header, 1},
                    {Zeros().data(), ZeroBlock, body / ZeroBlock},
                    {Zeros().data(), body % ZeroBlock, 1}});
}

std::vector<uint8_t> GzipWithZlib(const std::vector<uint8_t>& data) {
    return Deflate({{data.data(), data.size(), 1}});
}

}  // namespace mirel_rdp::test_support
