/*
 * Turns round descriptions into checked values and back, and builds and verifies the messages of a
 * round. Sender and receiver each derive the same base message from size and kind, so the receiver
 * can compare whole messages without being sent a reference. Only the id field differs from one
 * message of a round to the next.
 */
#include "relay_rounds.h"

#include <cstdio>
#include <cstring>

#include "bench_messages.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp::bench {

bool ParseRound(const std::string& text, RelayRound& round) {
    char kind[32] = {};
    long long size = 0;
    unsigned long long count = 0;
    unsigned long long rate = 0;
    const int fields = std::sscanf(text.c_str(), "%lld/%31[a-z]/%llu/%llu", &size, kind, &count, &rate);
    // Three fields mean that the rate was left out, so it stays 0: "4096/random/100" runs unpaced.
    if (fields != 3 && fields != 4) {
        return false;
    }
    if (rate > 0xFFFFFFFFull) {
        return false;
    }
    round.rate = static_cast<uint32_t>(rate);
    // Checked before narrowing to 32 bits. The lower bound also keeps the header accesses and the
    // payload size subtraction in RoundMessages valid.
    if (size < PipeMessageHeader::Size || size > MaxMessageLength || count == 0 || count > 0xFFFFFFFFull) {
        return false;
    }
    const std::string kindText = kind;
    if (kindText != "compressible" && kindText != "random") {
        return false;
    }
    round.size = static_cast<int32_t>(size);
    round.compressible = kindText == "compressible";
    round.count = static_cast<uint32_t>(count);
    return true;
}

std::string FormatRound(const RelayRound& round) {
    return std::to_string(round.size) + (round.compressible ? "/compressible/" : "/random/") +
           std::to_string(round.count) + (round.rate > 0 ? "/" + std::to_string(round.rate) : "");
}

RoundMessages::RoundMessages(int32_t size, bool compressible)
    : base(MakeMessage(size, compressible, RelayChannel)) {}

void RoundMessages::Write(uint32_t sequence, uint8_t* into) const {
    std::memcpy(into, base.data(), base.size());
    wire::WriteU32(into + PipeMessageHeader::IdOffset, sequence);
}

// The length is compared first because the later reads rely on it.
std::string RoundMessages::Check(uint32_t sequence, const uint8_t* message, size_t size) const {
    if (size != base.size()) {
        return "length " + std::to_string(size) + " instead of " + std::to_string(base.size());
    }
    const uint32_t id = wire::ReadU32(message + PipeMessageHeader::IdOffset);
    if (id != sequence) {
        return "sequence " + std::to_string(id) + " instead of " + std::to_string(sequence);
    }
    // Compares the bytes before the id and those after the header, which covers the rest only
    // while the id is the header's last field.
    if (std::memcmp(message, base.data(), PipeMessageHeader::IdOffset) != 0 ||
        std::memcmp(message + PipeMessageHeader::Size, base.data() + PipeMessageHeader::Size,
                    base.size() - PipeMessageHeader::Size) != 0) {
        return "bytes differ";
    }
    return {};
}

std::vector<uint8_t> ServerLogMessage(const std::string& text) {
    constexpr int32_t textArea = ServerLogTextArea;
    std::vector<uint8_t> message(static_cast<size_t>(textArea) + text.size());
    PipeMessageHeader header;
    header.length = static_cast<int32_t>(message.size());
    header.channel = 0;
    header.type = ServerLogType;
    WritePipeMessageHeader(message.data(), header);
    wire::WriteI32(message.data() + 20, 0);
    // The text carries no terminating zero, so its length is stored here: 12 bytes of text give
    // 12, and a header length of textArea + 12.
    wire::WriteI32(message.data() + 24, static_cast<int32_t>(text.size()));
    std::memcpy(message.data() + textArea, text.data(), text.size());
    return message;
}

}  // namespace mirel_rdp::bench
