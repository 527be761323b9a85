#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirel_rdp/IMRDPClient.h"

namespace mirel_rdp::test_support {

enum class ObserverCall {
    Start,
    SendData,
    Stop,
    AfterCreateDisk,
    AfterDestoryDisk,
    CreateRemoteDisk,
    DestoryRemoteDisk,
    AfterDestoryDisks,
    DestoryRemoteDisks,
    Log,
};

const char* ToString(ObserverCall call);

// One observer call as it arrived.
struct RecordedCall {
    ObserverCall call = ObserverCall::Start;
    std::thread::id thread;
    // The string arguments in order, copied up to their zero byte, and the
    // pointers as given (valid only during the call; for identity checks).
    std::vector<std::string> strings;
    std::vector<const char*> pointers;
    // onSendData: channel and reserved; afterCreateDisk/afterDestoryDisk:
    // result; onSendData/onLog: length.
    int channel = 0;
    int reserved = 0;
    int result = 0;
    int length = 0;
    // onSendData: the packet; onLog: `length` bytes of the text.
    std::vector<uint8_t> bytes;
};

// Records every call of every thread, in arrival order.
class RecordingObserver : public IMRDPClientObserver {
public:
    using Calls = std::vector<RecordedCall>;

    void onStart() override;
    void onSendData(int channel, const char* packet, int length, int reserved) override;
    void onStop() override;
    void afterCreateDisk(const char* name, int result) override;
    void afterDestoryDisk(const char* name, int result) override;
    void onCreateRemoteDisk(const char* first, const char* second, const char* third) override;
    void onDestoryRemoteDisk(const char* first, const char* second) override;
    void afterDestoryDisks() override;
    void onDestoryRemoteDisks() override;
    void onLog(const char* text, int length) override;

    Calls AllCalls() const;
    Calls CallsOf(ObserverCall call) const;
    // Every call except onLog, the usual subject of a test.
    Calls CallsExceptLog() const;
    // The packets of all onSendData calls, in order.
    std::vector<std::vector<uint8_t>> Packets() const;
    // onLog texts, without a trailing zero byte.
    std::vector<std::string> LogLines() const;
    void Clear();

    // Waits until `condition` holds for the calls recorded so far; false when
    // it still does not after `timeout`.
    bool WaitFor(const std::function<bool(const Calls&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Runs inside every call, after it has been recorded, outside the lock.
    // Set it before the observer is in use.
    void SetHook(std::function<void(const RecordedCall&)> hook);

private:
    void Record(RecordedCall call);

    // Guards `calls`; taken by every thread that calls the observer and by
    // the test thread.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Calls calls;
    std::function<void(const RecordedCall&)> hook;
};

// The onLog text of a library log line for `text`: the prefix added.
std::string LibraryLine(const std::string& text);

}  // namespace mirel_rdp::test_support
