/*
 * Relays messages between two spawned programs in both directions at once. In each direction Read
 * cuts a block at its last whole message and queues it; Write sends those messages on or diverts
 * them as reports, then returns the block. The threads exchange block numbers under the lock, and
 * a block's bytes belong to whichever thread holds its number. RunRound starts a round by writing
 * to both programs.
 */
#include "raw_duplex.h"

#include <algorithm>
#include <cstring>

#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "relay_rounds.h"

namespace mirel_rdp::bench {
namespace {

// One read takes what the pipe holds up to this much, as the one-way raw
// relay's does; a block grows beyond it only for a larger message.
constexpr size_t ReadBytes = 64 * 1024;

std::vector<std::string> Arguments(const std::string& program, const char* side,
                                   const std::vector<DuplexRound>& rounds) {
    std::vector<std::string> arguments{ProgramPath(program), side};
    for (const DuplexRound& round : rounds) {
        arguments.push_back(FormatDuplexRound(round));
    }
    return arguments;
}

// Returns 0 for a length below the header's size or above the maximum, so 0 marks a bad message.
size_t MessageLength(const uint8_t* message) {
    const int32_t length = wire::ReadI32(message + PipeMessageHeader::LengthOffset);
    return length < PipeMessageHeader::Size || length > MaxMessageLength ? 0 : static_cast<size_t>(length);
}

}  // namespace

bool RawDuplex::Input::Write(const uint8_t* bytes, size_t size) {
    // Held for the whole message, so a control code cannot land in the middle of a relayed one.
    std::lock_guard<std::mutex> guard(lock);
    return program.input >= 0 && WriteAll(program.input, bytes, size);
}

void RawDuplex::Input::Close() {
    std::lock_guard<std::mutex> guard(lock);
    program.CloseInput();
}

RawDuplex::Direction::Direction(int from, Input& to, SideReports& reports)
    : from(from), to(to), reports(reports) {
    for (size_t i = 0; i < Blocks; ++i) {
        blocks[i].bytes.resize(ReadBytes);
        unused.push_back(i);
    }
    reader = std::thread([this] { Read(); });
    writer = std::thread([this] { Write(); });
}

RawDuplex::Direction::~Direction() {
    reader.join();
    writer.join();
}

size_t RawDuplex::Direction::TakeFree() {
    std::unique_lock<std::mutex> guard(lock);
    // Waits while the writer has all the other blocks, which limits how far the reader runs ahead
    // of a slow program.
    changed.wait(guard, [this] { return !unused.empty(); });
    const size_t block = unused.back();
    unused.pop_back();
    return block;
}

void RawDuplex::Direction::Hand(size_t block) {
    std::lock_guard<std::mutex> guard(lock);
    filled.push_back(block);
    changed.notify_all();
}

// Reads into one block until it holds a whole message, hands the whole
// messages to the writer and carries the partial one over to the next block.
void RawDuplex::Direction::Read() {
    size_t current = TakeFree();
    size_t filledBytes = 0;
    for (;;) {
        Block& block = blocks[current];
        const size_t room = std::min(ReadBytes, block.bytes.size() - filledBytes);
        const long got = ReadSome(from, block.bytes.data() + filledBytes, room);
        if (got <= 0) {
            break;
        }
        filledBytes += static_cast<size_t>(got);
        size_t whole = 0;
        size_t pending = 0;
        bool bad = false;
        while (filledBytes - whole >= PipeMessageHeader::Size) {
            const size_t length = MessageLength(block.bytes.data() + whole);
            if (length == 0) {
                bad = true;
                break;
            }
            if (filledBytes - whole < length) {
                pending = length;
                break;
            }
            whole += length;
        }
        if (bad) {
            break;
        }
        // Example: 65536 bytes of a 70000-byte message have arrived, so whole is 0 and pending
        // 70000. The block grows to 70000 and the next read takes at most the missing 4464 bytes.
        const size_t need = std::max(ReadBytes, pending);
        if (whole == 0) {
            if (block.bytes.size() < need) {
                block.bytes.resize(need);
            }
            continue;
        }
        const size_t next = TakeFree();
        Block& into = blocks[next];
        if (into.bytes.size() < std::max(need, filledBytes - whole)) {
            into.bytes.resize(std::max(need, filledBytes - whole));
        }
        // Copied before Hand, because the block is the writer's afterwards. With 65536 bytes
        // filled by 30000-byte messages, whole is 60000 and 5536 bytes move to the front of the
        // next block.
        std::memcpy(into.bytes.data(), block.bytes.data() + whole, filledBytes - whole);
        block.used = whole;
        Hand(current);
        current = next;
        filledBytes -= whole;
    }
    // Set under the lock so that the writer cannot miss it between its test and its wait; blocks
    // queued earlier are still written.
    std::lock_guard<std::mutex> guard(lock);
    ended = true;
    changed.notify_all();
}

void RawDuplex::Direction::Write() {
    for (;;) {
        size_t current;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [this] { return !filled.empty() || ended; });
            if (filled.empty()) {
                return;
            }
            current = filled.front();
            filled.pop_front();
        }
        Block& block = blocks[current];
        for (size_t at = 0; at < block.used;) {
            const uint8_t* message = block.bytes.data() + at;
            const size_t length = MessageLength(message);
            const bool report = wire::ReadU16(message + PipeMessageHeader::ChannelOffset) == 0 &&
                                wire::ReadU16(message + PipeMessageHeader::TypeOffset) == ServerLogType;
            if (report) {
                // A message shorter than the text area gives an empty report instead of a
                // wrapped-around length.
                const size_t text = std::min<size_t>(length, ServerLogTextArea);
                reports.Put(std::string(reinterpret_cast<const char*>(message) + text, length - text));
            } else {
                // A failed write does not stop the loop: blocks keep going back, so the reader is
                // not left waiting in TakeFree.
                to.Write(message, length);
            }
            at += length;
        }
        std::lock_guard<std::mutex> guard(lock);
        unused.push_back(current);
        changed.notify_all();
    }
}

RawDuplex::RawDuplex(const std::string& program, const std::vector<DuplexRound>& rounds)
    : programA(Arguments(program, "a", rounds)), programB(Arguments(program, "b", rounds)) {}

RawDuplex::~RawDuplex() {
    // Must come before the members are destroyed: the Direction destructors join threads that run
    // until the programs' outputs end.
    inputA.Close();
    inputB.Close();
}

DuplexRoundResult RawDuplex::RunRound(uint8_t code, bool fromA, bool fromB) {
    std::vector<uint8_t> control(20);
    PipeMessageHeader header;
    header.length = 20;
    header.type = ControlCodeType;
    WritePipeMessageHeader(control.data(), header);
    control[16] = code;
    // Both counts are taken before either program gets the code, so even a very early report
    // counts as new.
    const uint64_t seenA = reportsA.Count();
    const uint64_t seenB = reportsB.Count();
    const SideReports::Clock::time_point start = SideReports::Clock::now();
    if (!inputA.Write(control.data(), control.size()) || !inputB.Write(control.data(), control.size())) {
        DuplexRoundResult gone;
        gone.report = "a relay program is gone";
        return gone;
    }
    return AwaitDuplexRound(reportsA, seenA, reportsB, seenB, fromA, fromB, start);
}

}  // namespace mirel_rdp::bench
