/*
 * Drives a client against the test server and records what comes back. Tests build pipe messages
 * or scripts and send them through ClientUnderTest; the observer's callbacks, which may run on
 * several threads, rebuild whole messages from packets and update one state under a mutex, then
 * wake waiters through a condition variable. WaitUntil and WaitForReply examine that state, and
 * Snapshot copies it. The remaining helpers quote command lines, manage temporary paths and split
 * record files into messages.
 */
#include "support/server_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/test_paths.h"
#include "transport/peer_packet.h"

namespace mirel_rdp::test_support {

size_t ObservedState::CountLog(const std::string& line) const {
    return static_cast<size_t>(std::count(logs.begin(), logs.end(), line));
}

bool ObservedState::HasLogStartingWith(const std::string& start) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

bool ObservedState::HasLogContaining(const std::string& part) const {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

namespace {

bool Gunzip(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out) {
    z_stream z{};
    // 31 is zlib's largest window, 15 bits, plus 16 to demand a gzip wrapper; a raw or zlib stream
    // fails.
    if (inflateInit2(&z, 31) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t chunk[16384];
    int result = Z_OK;
    // A truncated stream ends the loop too: with no input left inflate reports Z_BUF_ERROR, and
    // the result is false. Bytes decoded until then stay in out.
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    }
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

}  // namespace

void RecordingHostObserver::onStart() {
    // Runs before the lock is taken, so the callback may use Snapshot or WaitUntil, which lock the
    // same non-recursive mutex.
    if (whenStarted) {
        whenStarted();
    }
    std::lock_guard<std::mutex> guard(lock);
    ++state.starts;
    state.events.push_back("start");
    changed.notify_all();
}

void RecordingHostObserver::onStop() {
    std::lock_guard<std::mutex> guard(lock);
    ++state.stops;
    state.events.push_back("stop");
    changed.notify_all();
}

void RecordingHostObserver::onLog(const char* text, int length) {
    std::string line(text, static_cast<size_t>(length));
    // The length may include a terminating zero byte; one is dropped so that lines compare equal
    // to plain literals.
    if (!line.empty() && line.back() == '\0') {
        line.pop_back();
    }
    // Lines of the library are kept without their common prefix.
    const std::string prefix = "<mirel_rdp>";
    if (line.rfind(prefix, 0) == 0) {
        line.erase(0, prefix.size());
    }
    std::lock_guard<std::mutex> guard(lock);
    // The event copies the line, so it must be added before the line is moved into logs.
    state.events.push_back("log " + line);
    state.logs.push_back(std::move(line));
    changed.notify_all();
}

void RecordingHostObserver::onSendData(int channel, const char* packet, int length, int reserved) {
    EXPECT_EQ(reserved, 0);
    if (carry) {
        carry(channel, packet, length);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
    // A failed ASSERT returns from this function at once, so the length is known to cover the
    // header before the header is read.
    ASSERT_GE(length, PeerPacketHeader::Size);
    const PeerPacketHeader header = ReadPeerPacketHeader(bytes);
    ASSERT_EQ(header.length, length);
    ASSERT_EQ(header.channel, channel);

    std::lock_guard<std::mutex> guard(lock);
    ++state.packets;
    Partial& message = partial[channel];
    if (header.flags & FlagFirst) {
        message.data.clear();
        message.compressed = (header.flags & FlagCompressed) != 0;
    }
    // Packets of a channel must arrive in order and without gaps: after a first packet with 1000
    // payload bytes, the next must carry offset 1000. For a compressed message the offsets count
    // compressed bytes, because decompression waits for the last packet.
    ASSERT_EQ(static_cast<size_t>(header.offset), message.data.size());
    message.data.insert(message.data.end(), bytes + PeerPacketHeader::Size, bytes + length);
    if (header.flags & FlagLast) {
        ReceivedMessage whole;
        whole.channel = channel;
        if (message.compressed) {
            ASSERT_TRUE(Gunzip(message.data, whole.bytes));
        } else {
            whole.bytes = std::move(message.data);
        }
        message.data.clear();
        state.messages.push_back(std::move(whole));
        changed.notify_all();
    }
}

ObservedState RecordingHostObserver::Snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    return state;
}

bool RecordingHostObserver::WaitUntil(const std::function<bool(const ObservedState&)>& condition,
                                      std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock);
    // The condition is checked before any waiting, so a state reached earlier succeeds at once. It
    // runs with the lock held and must not call Snapshot or another locking method; it should use
    // the state passed to it.
    return changed.wait_for(guard, timeout, [&] { return condition(state); });
}

std::optional<std::string> RecordingHostObserver::WaitForReply(int channel, size_t& seen) {
    std::optional<std::string> reply;
    WaitUntil([&](const ObservedState& now) {
        size_t onChannel = 0;
        for (const ReceivedMessage& message : now.messages) {
            if (message.channel != channel) {
                continue;
            }
            // Each wake-up scans from the start and skips the messages already counted. With seen
            // at 2, the channel's third message is examined next. Messages that are no reply raise
            // seen as well, even when the wait then times out, so later calls do not look at them
            // again.
            if (onChannel++ < seen) {
                continue;
            }
            ++seen;
            if (message.bytes.size() >= 16 && wire::ReadU16(message.bytes.data() + 10) == ReplyType) {
                reply = BodyText(message.bytes);
                return true;
            }
        }
        return false;
    });
    return reply;
}

ClientUnderTest::ClientUnderTest(IMRDPClientObserver* observer) : client(IMRDPClient::createNew(observer)) {}

ClientUnderTest::~ClientUnderTest() {
    client->StopServer();
    client->Release();
}

MirelRdpClient& ClientUnderTest::Core() {
    // The cast is unchecked and relies on the factory creating a MirelRdpClient.
    return *static_cast<MirelRdpClient*>(client);
}

void ClientUnderTest::Send(const std::vector<uint8_t>& message) {
    Core().SendToServer(message.data(), static_cast<int32_t>(message.size()));
}

std::vector<uint8_t> PipeMessage(uint16_t channel, uint16_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> message(PipeMessageHeader::Size);
    wire::WriteU32(message.data(), PipeMessageHeader::Magic);
    // The length field covers the 16 header bytes too, so a message with a 4-byte body says 20.
    wire::WriteI32(message.data() + 4, static_cast<int32_t>(16 + body.size()));
    wire::WriteU16(message.data() + 8, channel);
    wire::WriteU16(message.data() + 10, type);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

std::vector<uint8_t> Script(const std::string& commands) {
    return PipeMessage(0, ScriptType, std::vector<uint8_t>(commands.begin(), commands.end()));
}

std::string ScriptHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

std::string HeaderHex(int32_t length, uint16_t channel, uint16_t type) {
    std::vector<uint8_t> header = PipeMessage(channel, type);
    // Overwrites the true length of 16, so a test can announce any length, even a negative one,
    // without supplying a body.
    wire::WriteI32(header.data() + 4, length);
    return ScriptHex(header);
}

std::string BodyText(const std::vector<uint8_t>& message) {
    if (message.size() < 16) {
        return {};
    }
    return std::string(message.begin() + 16, message.end());
}

std::vector<std::string> SplitAtZeros(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        // Empty items are kept: a, zero, zero gives a and an empty string.
        const size_t end = text.find('\0', start);
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::vector<uint8_t> SentMessage(uint16_t channel, uint32_t length, uint16_t type) {
    std::vector<uint8_t> body;
    // The index counts from the start of the message, header included. Channel 3 with length 20
    // gives the four bytes 115, 122, 129 and 136; a length of 16 or less gives no body.
    for (uint32_t i = 16; i < length; ++i) {
        body.push_back(static_cast<uint8_t>((i * 7 + channel) & 0xFF));
    }
    return PipeMessage(channel, type, body);
}

bool RunsWindowsPrograms() {
    const std::string path = TestProgramPath("mrdp-test-server");
    // The size test keeps the subtraction from wrapping on a short path.
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    // Backslashes are held back until the next character shows their meaning. Before a quote they
    // are doubled and one more escapes the quote, so one becomes three; before other characters
    // they stay as they are.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // Trailing backslashes now stand before the closing quote, and doubling them keeps that quote
    // from being escaped.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string CommandLineOf(const std::string& program, const std::vector<std::string>& arguments) {
    // The program name gets plain quotes because the Microsoft rules do not treat backslashes in
    // it as escapes.
    std::string line = "\"" + program + "\"";
    for (const std::string& argument : arguments) {
        line += " " + QuoteArgument(argument);
    }
    return line;
}

std::string ServerCommandLine(const std::vector<std::string>& arguments) {
    return CommandLineOf(TestProgramPath("mrdp-test-server"), arguments);
}

TempFile::TempFile(const std::string& stem) {
    std::random_device entropy;
    std::mt19937_64 pick((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "mrdp-" + stem + "-" + (test != nullptr ? std::string(test->name()) : "x") + "-" +
                       std::to_string(pick());
    // Names of parameterized tests contain slashes, which would otherwise turn the name into
    // nested folders.
    std::replace(name.begin(), name.end(), '/', '_');
    path = (std::filesystem::temp_directory_path() / name).string();
}

TempFile::~TempFile() {
    std::error_code ignored;
    // Handles a file, a whole folder or nothing at all; the error code overload reports failures
    // without throwing from the destructor.
    std::filesystem::remove_all(path, ignored);
}

bool TempFile::Exists() const {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::vector<uint8_t> TempFile::Read() const {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

RecordedRun ParseRecord(const std::vector<uint8_t>& file) {
    RecordedRun run;
    size_t at = 0;
    while (file.size() - at >= 16) {
        const int32_t length = wire::ReadI32(file.data() + at + 4);
        // A length below 16, negative included, is taken as a bare header, so the loop always
        // advances.
        const size_t size = length < 16 ? 16 : static_cast<size_t>(length);
        if (file.size() - at < size) {
            break;
        }
        run.messages.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                  file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    const size_t rest = file.size() - at;
    // Messages of 16 and 20 bytes followed by EOF leave 3 bytes at offset 36: complete, none
    // stray. A last message cut short is counted whole as stray bytes.
    run.complete = rest == 3 && std::memcmp(file.data() + at, "EOF", 3) == 0;
    run.strayBytes = run.complete ? 0 : rest;
    return run;
}

}  // namespace mirel_rdp::test_support
