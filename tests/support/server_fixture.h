#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/quiet_observer.h"
#include "kit/test_server_messages.h"
#include "mirel_rdp/IMRDPClient.h"

namespace mirel_rdp {
class MirelRdpClient;
}

namespace mirel_rdp::test_support {

using kit::ReplyType;
using kit::ScriptType;

inline constexpr std::chrono::seconds LongWait{60};

struct ReceivedMessage {
    int channel = 0;
    std::vector<uint8_t> bytes;  // the whole pipe message, header included
};

// What an observer has seen, in order.
struct ObservedState {
    int starts = 0;
    int stops = 0;
    // Library lines without their "<mirel_rdp>" prefix, newest client only.
    std::vector<std::string> logs;
    // "start", "stop" and "log <text>" in the order of the calls.
    std::vector<std::string> events;
    // Whole messages reassembled from the onSendData packets.
    std::vector<ReceivedMessage> messages;
    int packets = 0;

    size_t CountLog(const std::string& line) const;
    bool HasLogStartingWith(const std::string& start) const;
    bool HasLogContaining(const std::string& part) const;
};

// Records every call; reassembles the peer packets of each channel into whole
// messages. Calls may come from several threads at once.
class RecordingHostObserver : public kit::QuietObserver {
public:
    // Called with each packet before it is recorded, outside the lock: the
    // test host that carries packets to another client.
    std::function<void(int channel, const char* packet, int length)> carry;
    // Called inside onStart, on the worker thread, before it is recorded.
    std::function<void()> whenStarted;

    void onStart() override;
    void onSendData(int channel, const char* packet, int length, int reserved) override;
    void onStop() override;
    void onLog(const char* text, int length) override;

    ObservedState Snapshot();
    // True once the condition holds, false after the timeout.
    bool WaitUntil(const std::function<bool(const ObservedState&)>& condition,
                   std::chrono::milliseconds timeout = LongWait);
    // Waits for the next reply of mrdp-test-server on `channel` after the
    // first `seen` messages of that channel; its body, or nothing.
    std::optional<std::string> WaitForReply(int channel, size_t& seen);

private:
    struct Partial {
        std::vector<uint8_t> data;
        bool compressed = false;
    };

    std::mutex lock;  // any observer thread, and the test thread
    std::condition_variable changed;
    ObservedState state;
    std::map<int, Partial> partial;  // under lock
};

// A client made by the factory, stopped and released at the end of the scope.
class ClientUnderTest {
public:
    explicit ClientUnderTest(IMRDPClientObserver* observer);
    ~ClientUnderTest();
    ClientUnderTest(const ClientUnderTest&) = delete;
    ClientUnderTest& operator=(const ClientUnderTest&) = delete;

    IMRDPClient& operator*() { return *client; }
    IMRDPClient* operator->() { return client; }
    // The internal side: SendToServer and friends.
    MirelRdpClient& Core();
    void Send(const std::vector<uint8_t>& message);

private:
    IMRDPClient* client;
};

std::vector<uint8_t> PipeMessage(uint16_t channel, uint16_t type, const std::vector<uint8_t>& body = {});
// A channel-0 script for mrdp-test-server, one command per line.
std::vector<uint8_t> Script(const std::string& commands);
// A 16-byte header as hex for the script's write command.
std::string HeaderHex(int32_t length, uint16_t channel, uint16_t type = 0);
std::string ScriptHex(const std::vector<uint8_t>& bytes);
std::string BodyText(const std::vector<uint8_t>& message);
// The items of a reply whose body ends each with a zero byte, as the test
// server's "args" reply does.
std::vector<std::string> SplitAtZeros(const std::string& text);
// The body pattern of the script's send command.
std::vector<uint8_t> SentMessage(uint16_t channel, uint32_t length, uint16_t type);

// Whether the programs that the tests launch are Windows executables: the
// run-time way to tell the platform apart (under Wine the Linux file system
// is visible too, so looking for /proc does not tell).
bool RunsWindowsPrograms();

// Quotes one argument so that the Microsoft C runtime rules give it back.
std::string QuoteArgument(const std::string& argument);
// The command line of mrdp-test-server (or `program`) with these arguments.
std::string ServerCommandLine(const std::vector<std::string>& arguments = {});
std::string CommandLineOf(const std::string& program, const std::vector<std::string>& arguments);

// A new path in the temporary folder for this test; removed at destruction.
class TempFile {
public:
    explicit TempFile(const std::string& stem);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return path; }
    bool Exists() const;
    std::vector<uint8_t> Read() const;

private:
    std::string path;
};

// Whole messages of one record file, split as mrdp-test-server wrote them.
struct RecordedRun {
    std::vector<std::vector<uint8_t>> messages;
    // Ended with the "EOF" that the server writes at the end of its input.
    bool complete = false;
    // Bytes after the last whole message other than that "EOF".
    size_t strayBytes = 0;
};

RecordedRun ParseRecord(const std::vector<uint8_t>& file);

}  // namespace mirel_rdp::test_support
