/*
 * Turns each observer callback into a record and appends it to one list, which tests then query,
 * filter or wait on. Each callback builds its record on the calling thread and passes it to
 * Record, which stores it, wakes the waiters and then runs the hook. The list is guarded by one
 * lock, and queries return copies, so a test can inspect them while calls still arrive.
 */
#include "support/recording_observer.h"

#include <utility>

namespace mirel_rdp::test_support {
namespace {

// Must run on the thread that made the callback, since it notes the current thread's id. A null
// string is stored as an empty one; only the pointer beside it tells the two apart.
RecordedCall Make(ObserverCall kind, std::initializer_list<const char*> strings = {}) {
    RecordedCall call;
    call.call = kind;
    call.thread = std::this_thread::get_id();
    for (const char* text : strings) {
        call.pointers.push_back(text);
        call.strings.push_back(text ? std::string(text) : std::string());
    }
    return call;
}

}  // namespace

const char* ToString(ObserverCall call) {
    switch (call) {
        case ObserverCall::Start:
            return "onStart";
        case ObserverCall::SendData:
            return "onSendData";
        case ObserverCall::Stop:
            return "onStop";
        case ObserverCall::AfterCreateDisk:
            return "afterCreateDisk";
        case ObserverCall::AfterDestoryDisk:
            return "afterDestoryDisk";
        case ObserverCall::CreateRemoteDisk:
            return "onCreateRemoteDisk";
        case ObserverCall::DestoryRemoteDisk:
            return "onDestoryRemoteDisk";
        case ObserverCall::AfterDestoryDisks:
            return "afterDestoryDisks";
        case ObserverCall::DestoryRemoteDisks:
            return "onDestoryRemoteDisks";
        case ObserverCall::Log:
            return "onLog";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

void RecordingObserver::onStart() {
    Record(Make(ObserverCall::Start));
}

void RecordingObserver::onSendData(int channel, const char* packet, int length, int reserved) {
    RecordedCall call = Make(ObserverCall::SendData);
    call.pointers.push_back(packet);
    call.channel = channel;
    call.reserved = reserved;
    call.length = length;
    // The bytes are copied because the packet pointer is valid only during the call. The length is
    // kept as given, even when nothing is copied.
    if (packet && length > 0) {
        call.bytes.assign(packet, packet + length);
    }
    Record(std::move(call));
}

void RecordingObserver::onStop() {
    Record(Make(ObserverCall::Stop));
}

void RecordingObserver::afterCreateDisk(const char* name, int result) {
    RecordedCall call = Make(ObserverCall::AfterCreateDisk, {name});
    call.result = result;
    Record(std::move(call));
}

void RecordingObserver::afterDestoryDisk(const char* name, int result) {
    RecordedCall call = Make(ObserverCall::AfterDestoryDisk, {name});
    call.result = result;
    Record(std::move(call));
}

void RecordingObserver::onCreateRemoteDisk(const char* first, const char* second, const char* third) {
    Record(Make(ObserverCall::CreateRemoteDisk, {first, second, third}));
}

void RecordingObserver::onDestoryRemoteDisk(const char* first, const char* second) {
    Record(Make(ObserverCall::DestoryRemoteDisk, {first, second}));
}

void RecordingObserver::afterDestoryDisks() {
    Record(Make(ObserverCall::AfterDestoryDisks));
}

void RecordingObserver::onDestoryRemoteDisks() {
    Record(Make(ObserverCall::DestoryRemoteDisks));
}

void RecordingObserver::onLog(const char* text, int length) {
    RecordedCall call = Make(ObserverCall::Log);
    // The text goes into the bytes by its length and not into the strings, so it needs no zero
    // byte at its end.
    call.pointers.push_back(text);
    call.length = length;
    if (text && length > 0) {
        call.bytes.assign(text, text + length);
    }
    Record(std::move(call));
}

RecordingObserver::Calls RecordingObserver::AllCalls() const {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
}

RecordingObserver::Calls RecordingObserver::CallsOf(ObserverCall kind) const {
    std::lock_guard<std::mutex> guard(lock);
    Calls selected;
    for (const RecordedCall& call : calls) {
        if (call.call == kind) {
            selected.push_back(call);
        }
    }
    return selected;
}

RecordingObserver::Calls RecordingObserver::CallsExceptLog() const {
    std::lock_guard<std::mutex> guard(lock);
    Calls selected;
    for (const RecordedCall& call : calls) {
        if (call.call != ObserverCall::Log) {
            selected.push_back(call);
        }
    }
    return selected;
}

std::vector<std::vector<uint8_t>> RecordingObserver::Packets() const {
    std::vector<std::vector<uint8_t>> packets;
    for (RecordedCall& call : CallsOf(ObserverCall::SendData)) {
        // Moves out of the copy that CallsOf made; the recorded calls keep their bytes.
        packets.push_back(std::move(call.bytes));
    }
    return packets;
}

std::vector<std::string> RecordingObserver::LogLines() const {
    std::vector<std::string> lines;
    for (const RecordedCall& call : CallsOf(ObserverCall::Log)) {
        std::string line(call.bytes.begin(), call.bytes.end());
        // Takes off one zero byte at most: "ab" sent with length 3, its terminator included, gives
        // "ab".
        if (!line.empty() && line.back() == '\0') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void RecordingObserver::Clear() {
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
}

// The condition is checked at once and again after each new call. It runs with the lock held, so
// it must look only at the calls it is given: a query on this observer from inside it would lock
// the same mutex twice.
bool RecordingObserver::WaitFor(const std::function<bool(const Calls&)>& condition,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return condition(calls); });
}

void RecordingObserver::SetHook(std::function<void(const RecordedCall&)> newHook) {
    // Stored without the lock, and Record reads it without the lock too, which is why it has to be
    // set before any calls arrive.
    hook = std::move(newHook);
}

void RecordingObserver::Record(RecordedCall call) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Stores a copy, because the hook below still needs the record.
        calls.push_back(call);
    }
    changed.notify_all();
    // By now the lock is free, so the hook may query this observer and will find its own call in
    // the list. It runs on the calling thread before the callback returns, so the raw pointers are
    // still valid; calls from several threads can run it at the same time.
    if (hook) {
        hook(call);
    }
}

std::string LibraryLine(const std::string& text) {
    // LibraryLine("ready") gives "<mirel_rdp>ready", with no blank between.
    return "<mirel_rdp>" + text;
}

}  // namespace mirel_rdp::test_support
